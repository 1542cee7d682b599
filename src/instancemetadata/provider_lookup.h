#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "instancemetadata/cloud_provider.h"
#include "instancemetadata/instance_metadata.h"
#include "instancemetadata/json_value.h"
#include "instancemetadata/lookup_deadline.h"
#include "instancemetadata/metadata_extractions.h"

namespace metering_heartbeat::instancemetadata {

// One row of the provider table: a provider paired with how an attempt
// fetches its URLs and reads the identity out of their answers. Each
// provider makes its row in a file of its own (ec2_provider.h, ...).
struct ProviderLookup {
  // One request: an answer, or nothing for a JSON null; throws the failure
  // kinds of metadata_failures.h. Its bounds come from `deadline`.
  using Fetch = std::function<std::optional<JsonValue>(
      const std::string& url, const HeaderMap& headers, const LookupDeadline& deadline)>;
  // Throws ExtractionFailure when the answers do not hold the identity.
  using Extraction = std::function<InstanceMetadata(const RawMetadata& raw_metadata)>;

  CloudProvider provider;
  Fetch fetch;
  Extraction extraction;
};

using ProviderTable = std::vector<ProviderLookup>;

// The base a provider's URLs start with: `service` ("http://host[:port]")
// when one is given, which tests use to point every provider at their fake
// service; the provider's own otherwise.
inline std::string service_or_own(const std::string& service, const char* own) {
  return service.empty() ? std::string(own) : service;
}

}  // namespace metering_heartbeat::instancemetadata
