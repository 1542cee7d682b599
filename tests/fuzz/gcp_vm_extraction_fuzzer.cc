// Extracts the identity from any answers of the GCP attempt that the fuzzed bytes
// give: a record or an ExtractionFailure, never a crash.
#include <cstddef>
#include <cstdint>

#include "fuzz/metadata_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto raw_metadata =
      metering_heartbeat::fuzzing::raw_metadata_from(data, size, {"id", "machine-type", "ip"});
  if (!raw_metadata) return -1;
  metering_heartbeat::fuzzing::check_extraction(
      *raw_metadata, [](const metering_heartbeat::instancemetadata::RawMetadata& answers) {
        return metering_heartbeat::instancemetadata::GcpVmProvider::_extract_gcp_vm_metadata(
            answers);
      });
  return 0;
}
