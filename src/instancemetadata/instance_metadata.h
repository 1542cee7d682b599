#pragma once

#include <string>

namespace instancemetadata {

// The machine's identity as a metadata service tells it.
struct InstanceMetadata {
  std::string instance_id;
  std::string instance_type;
  std::string instance_ip;

  bool operator==(const InstanceMetadata&) const = default;
};

}  // namespace instancemetadata
