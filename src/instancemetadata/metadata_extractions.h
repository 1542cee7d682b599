#pragma once

#include <map>
#include <string>

#include "instancemetadata/instance_metadata.h"
#include "instancemetadata/json_value.h"

namespace instancemetadata {

// The answers of one attempt by index key; a key whose answer was nothing
// (the JSON literal null) is absent.
using RawMetadata = std::map<std::string, JsonValue>;

// Reads the identity out of the answers of one provider's index keys. Each
// throws ExtractionFailure when the answers do not hold the identity.
class MetadataExtractions {
 public:
  static InstanceMetadata ec2(const RawMetadata& raw_metadata);
  static InstanceMetadata azure_vm(const RawMetadata& raw_metadata);
  static InstanceMetadata gcp_vm(const RawMetadata& raw_metadata);
};

}  // namespace instancemetadata
