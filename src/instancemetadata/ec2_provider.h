#pragma once

#include <string>

#include "instancemetadata/provider_lookup.h"

namespace metering_heartbeat::instancemetadata {

// EC2: the instance identity document from the link-local metadata address,
// with a session token when the service asks for one (ec2_session_token.h).
class Ec2Provider {
 public:
  static constexpr const char* SERVICE = "http://169.254.169.254";

  // The provider table's row, asking `service` instead of SERVICE when given.
  static ProviderLookup row(const std::string& service);

  static InstanceMetadata _extract_ec2_metadata(const RawMetadata& raw_metadata);
};

}  // namespace metering_heartbeat::instancemetadata
