/*
 * Supplies the Azure VM row of the provider table: one URL, a plain GET and the function that
 * picks the identity out of the answer.
 */
#include "instancemetadata/azure_vm_provider.h"

#include "instancemetadata/metadata_request.h"

namespace metering_heartbeat::instancemetadata {

ProviderLookup AzureVmProvider::row(const std::string& service) {
  return {
      {"Azure VM",
       {{"all", service_or_own(service, SERVICE) + "/metadata/instance?api-version=2019-06-04"}},
       {{"Metadata", "true"}}},
      &MetadataRequest::get,
      &_extract_azure_vm_metadata};
}

InstanceMetadata AzureVmProvider::_extract_azure_vm_metadata(const RawMetadata& raw_metadata) {
  using Read = MetadataExtractions;
  // The values fill the result by position: id, type, address. Each path starts with "all", the
  // index key from row(), so both must change together. The address is the first one of the first
  // network interface.
  return {
      Read::path_value(raw_metadata, {"all", "compute", "vmId"}),
      Read::path_value(raw_metadata, {"all", "compute", "vmSize"}),
      Read::path_value(raw_metadata, {"all", "network", "interface", Read::FIRST_ELEMENT, "ipv4",
                                      "ipAddress", Read::FIRST_ELEMENT, "privateIpAddress"})};
}

}  // namespace metering_heartbeat::instancemetadata
