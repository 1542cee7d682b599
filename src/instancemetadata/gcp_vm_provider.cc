#include "instancemetadata/gcp_vm_provider.h"

#include "instancemetadata/metadata_failures.h"
#include "instancemetadata/metadata_request.h"

namespace metering_heartbeat::instancemetadata {

namespace {

// The service marks each of its answers so; a page without the mark comes
// from something in between and names no machine.
std::optional<JsonValue> get_marked_answer(const std::string& url, const HeaderMap& headers,
                                           const LookupDeadline& deadline) {
  return MetadataRequest::get_marked(url, headers, deadline, {{"Metadata-Flavor", "Google"}});
}

InstanceMetadata extract_metadata(const RawMetadata& raw_metadata) {
  return GcpVmProvider::_extract_gcp_vm_metadata(raw_metadata);
}

}  // namespace

ProviderLookup GcpVmProvider::row(const std::string& service) {
  const std::string instance = service_or_own(service, SERVICE) + "/computeMetadata/v1/instance/";
  return {{"GCP VM",
           {{"id", instance + "id"},
            {"machine-type", instance + "machine-type"},
            {"ip", instance + "network-interfaces/0/forwarded-ips/"}},
           {{"Metadata-Flavor", "Google"}}},
          &get_marked_answer,
          &extract_metadata};
}

// The order of the steps shows in failures: "machine-type" is judged first,
// and "id" is read only after the host-name fallback for "ip" has run.
InstanceMetadata GcpVmProvider::_extract_gcp_vm_metadata(
    const RawMetadata& raw_metadata, std::chrono::microseconds resolution_wait) {
  using Read = MetadataExtractions;
  const std::string* machine_type = Read::read_path(raw_metadata, {"machine-type"}).as_text();
  if (machine_type == nullptr) throw ExtractionFailure("\"machine-type\" is not text");
  std::string instance_type =
      Read::identity_value(Read::last_segment(*machine_type), "machine-type");

  const JsonValue& ip_answer = Read::read_path(raw_metadata, {"ip"});
  std::string instance_ip = Read::is_false_like(ip_answer)
                                ? MetadataRequest::own_host_ipv4(resolution_wait)
                                : Read::identity_value(Read::record_text(ip_answer), "ip");

  std::string instance_id = Read::path_value(raw_metadata, {"id"});
  return {instance_id, instance_type, instance_ip};
}

}  // namespace metering_heartbeat::instancemetadata
