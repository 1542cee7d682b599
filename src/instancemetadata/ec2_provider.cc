/*
 * Supplies the EC2 row of the provider table, with a fetch function that can answer a 401 by
 * obtaining a token.
 */
#include "instancemetadata/ec2_provider.h"

#include "instancemetadata/ec2_session_token.h"

namespace metering_heartbeat::instancemetadata {

ProviderLookup Ec2Provider::row(const std::string& service) {
  return {
      {"EC2",
       {{"all", service_or_own(service, SERVICE) + "/latest/dynamic/instance-identity/document"}},
       {}},
      &Ec2SessionToken::fetch_document,
      &_extract_ec2_metadata};
}

InstanceMetadata Ec2Provider::_extract_ec2_metadata(const RawMetadata& raw_metadata) {
  using Read = MetadataExtractions;
  // Filled by position as id, type, address; "all" must match the index key in row().
  return {Read::path_value(raw_metadata, {"all", "instanceId"}),
          Read::path_value(raw_metadata, {"all", "instanceType"}),
          Read::path_value(raw_metadata, {"all", "privateIp"})};
}

}  // namespace metering_heartbeat::instancemetadata
