#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "instancemetadata/cloud_provider.h"
#include "instancemetadata/instance_metadata.h"
#include "instancemetadata/json_value.h"
#include "instancemetadata/metadata_extractions.h"
#include "instancemetadata/metadata_http.h"

namespace instancemetadata {

// Finds the machine's identity from the metadata services of EC2, Azure and
// GCP, in that order, retrying each up to MAX_ATTEMPTS times. Holds no state:
// every call starts afresh. The request is MetadataHttp's, the reading of its
// answer AnswerReader's, the extractions MetadataExtractions'.
class InstanceMetadataInspector {
 public:
  // One request: an answer, or nothing for a JSON null; throws the failure kinds.
  using Fetch =
      std::function<std::optional<JsonValue>(const std::string& url, const HeaderMap& headers)>;
  using Extraction = std::function<InstanceMetadata(const RawMetadata& raw_metadata)>;
  // Pauses the calling thread for whole seconds.
  using Sleeper = std::function<void(int seconds)>;

  // A provider paired with how the lookup fetches its URLs and reads its answers.
  struct ProviderLookup {
    CloudProvider provider;
    Fetch fetch;
    Extraction extraction;
  };
  using ProviderTable = std::vector<ProviderLookup>;

  static const CloudProvider EC2_ENDPOINT;
  static const CloudProvider AZURE_VM_ENDPOINT;
  static const CloudProvider GCP_ENDPOINT;
  // Bounds the host-name resolution, the connection set-up and each wait for
  // data of every request, each on its own; a request as a whole is bounded
  // by RequestBounds::kWholeRequest (metadata_http.h).
  static constexpr double TIMEOUT_SEC = 0.1;
  static constexpr int MAX_ATTEMPTS = 10;
  static constexpr int RETRY_INTERVAL_SEC = 2;
  static const heartbeat::Logger LOG;

  // EC2, Azure VM and GCP VM with their extractions. EC2 documents are
  // fetched with a session token when the tokenless request gets 401.
  static ProviderTable provider_table();
  // Sleeps for `seconds`, resuming after signals.
  static void sleep_seconds(int seconds);

  // The identity from the first provider that yields one, or nothing. Throws
  // HttpErrorStatus ("{code} {reason}") for an error status other than 400,
  // 404, 429 and 500, which ends the lookup at once; handles every other
  // failure itself. Pauses through `sleep` after each 429 and 500.
  std::optional<InstanceMetadata> lookup_metadata(const ProviderTable& providers = provider_table(),
                                                  const Sleeper& sleep = sleep_seconds) const;

  // One GET of `url` with `headers`: the answer, or nothing for a JSON null.
  // Throws HttpErrorStatus, ConnectionFailure or OtherFailure.
  static std::optional<JsonValue> _attempt_lookup_provider(const std::string& url,
                                                           const HeaderMap& headers);

  // Throw ExtractionFailure when the answers do not hold the identity.
  static InstanceMetadata _extract_ec2_metadata(const RawMetadata& raw_metadata) {
    return MetadataExtractions::ec2(raw_metadata);
  }
  static InstanceMetadata _extract_azure_vm_metadata(const RawMetadata& raw_metadata) {
    return MetadataExtractions::azure_vm(raw_metadata);
  }
  static InstanceMetadata _extract_gcp_vm_metadata(const RawMetadata& raw_metadata) {
    return MetadataExtractions::gcp_vm(raw_metadata);
  }

 private:
  // The record from `entry`'s attempts, or nothing when the provider is
  // abandoned or has used up its attempts.
  static std::optional<InstanceMetadata> lookup_provider(const ProviderLookup& entry,
                                                         const Sleeper& sleep);
  static InstanceMetadata run_attempt(const ProviderLookup& entry);
};

}  // namespace instancemetadata
