#pragma once

#include <string>

namespace metering_heartbeat::instancemetadata {

// The machine's identity as a metadata service tells it.
struct InstanceMetadata {
  std::string instance_id;
  std::string instance_type;
  std::string instance_ip;

  bool operator==(const InstanceMetadata&) const = default;
};

// An identity with the label of the provider whose service gave it ("EC2",
// "Azure VM", "GCP VM").
struct FoundIdentity {
  InstanceMetadata metadata;
  std::string source;

  bool operator==(const FoundIdentity&) const = default;
};

}  // namespace metering_heartbeat::instancemetadata
