#pragma once

#include <string>

#include "instancemetadata/provider_lookup.h"

namespace metering_heartbeat::instancemetadata {

// Azure VM: the instance document from the link-local metadata address that
// EC2 uses too, asked with the header "Metadata: true".
class AzureVmProvider {
 public:
  static constexpr const char* SERVICE = "http://169.254.169.254";

  // The provider table's row, asking `service` instead of SERVICE when given.
  static ProviderLookup row(const std::string& service);

  static InstanceMetadata _extract_azure_vm_metadata(const RawMetadata& raw_metadata);
};

}  // namespace metering_heartbeat::instancemetadata
