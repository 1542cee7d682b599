#pragma once

#include <chrono>
#include <string>

#include "instancemetadata/provider_lookup.h"

namespace metering_heartbeat::instancemetadata {

// GCP VM: the id, machine type and forwarded IP, one URL each, from the host
// name of GCP's metadata server, asked with "Metadata-Flavor: Google".
class GcpVmProvider {
 public:
  static constexpr const char* SERVICE = "http://metadata.google.internal";

  // The provider table's row, asking `service` instead of SERVICE when given.
  static ProviderLookup row(const std::string& service);

  // An empty or false-like "ip" answer is replaced by the IPv4 address of the
  // machine's own host name, resolved within `resolution_wait`.
  static InstanceMetadata _extract_gcp_vm_metadata(
      const RawMetadata& raw_metadata,
      std::chrono::microseconds resolution_wait = LookupBounds().wait);
};

}  // namespace metering_heartbeat::instancemetadata
