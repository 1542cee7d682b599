// Extracts the identity from any EC2 identity document that the fuzzed bytes
// give: a record or an ExtractionFailure, never a crash.
#include <cstddef>
#include <cstdint>

#include "fuzz/metadata_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto raw_metadata = metering_heartbeat::fuzzing::raw_metadata_from(data, size, {"all"});
  if (!raw_metadata) return -1;
  metering_heartbeat::fuzzing::check_extraction(
      *raw_metadata, metering_heartbeat::instancemetadata::Ec2Provider::_extract_ec2_metadata);
  return 0;
}
