#include "builder/event_builder.h"

#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <google/protobuf/descriptor.h>

#include "base/text_quoting.h"
#include "instancemetadata/instance_metadata_inspector.h"

namespace metering_heartbeat::builder {
namespace {

using instancemetadata::FoundIdentity;
using instancemetadata::InstanceMetadata;
using meteringevents::ClusterInstanceHeartbeat;
using meteringevents::MeteringEvent;

// Each text stays whole on one line, so that a search finds it.
// clang-format off
constexpr char kNoZokMessage[] = "Please provide a ZOK using either ClusterZOK or MeteredResourceZOK";
constexpr char kIncompleteV3Message[] = "Detected V3 format but not all required fields are available (CreatorZOK, EnvironmentZOK, MeteredResourceName, HostGroup)";
constexpr char kIncompleteV2Message[] = "Detected V2 format but not all required fields are available (CreatorZOK, EnvironmentZOK, MeteredResourceName)";
// clang-format on

// A ServiceType or ServiceConfiguration text that names no value of its enumeration.
class UnknownValueNameError : public config::ConfigurationError {
 public:
  UnknownValueNameError(const std::string& text, const std::string& enumeration)
      : config::ConfigurationError(base::escaped_controls('"' + text + '"') +
                                   " is not a value name of " + enumeration) {}
};

// Exact and case-sensitive: `UNSET` is a name like any other (number 0).
int value_number(const google::protobuf::EnumDescriptor& enumeration, const std::string& text) {
  const google::protobuf::EnumValueDescriptor* value = enumeration.FindValueByName(text);
  if (value == nullptr) throw UnknownValueNameError(text, enumeration.full_name());
  return value->number();
}

meteringevents::ServiceType::Value service_type_value(const std::string& text) {
  return static_cast<meteringevents::ServiceType::Value>(
      value_number(*meteringevents::ServiceType::Value_descriptor(), text));
}

meteringevents::ServiceFeature::Value service_feature_value(const std::string& text) {
  return static_cast<meteringevents::ServiceFeature::Value>(
      value_number(*meteringevents::ServiceFeature::Value_descriptor(), text));
}

// An optional key counts as given only when it holds a non-empty value.
bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

void set_instance(ClusterInstanceHeartbeat& heartbeat, const std::string& instance_id,
                  const std::string& instance_type, const std::string& instance_ip,
                  const std::optional<std::string>& host_group) {
  meteringevents::Instance* instance = heartbeat.add_instances();
  instance->set_id(instance_id);
  instance->set_type(instance_type);
  instance->set_ipaddress(instance_ip);
  if (given(host_group)) instance->mutable_additionalmetadata()->set_hostgroup(*host_group);
}

// Any failure of the lookup, whatever its type, is reported and taken as no record.
std::optional<FoundIdentity> attempt_lookup(const MetadataLookup& lookup) {
  std::string failure;
  try {
    return lookup();
  } catch (const std::exception& error) {
    // The failure may quote a metadata answer.
    failure = base::escaped_controls(error.what());
  } catch (...) {
    failure = "unknown error";
  }
  EventBuilder::LOG.warning("Instance Metadata Lookupfailed due to: " + failure);
  return std::nullopt;
}

}  // namespace

const base::Logger EventBuilder::LOG{"MeteringHeartbeatProducer"};

std::optional<FoundIdentity> EventBuilder::metadata_services() {
  return instancemetadata::InstanceMetadataInspector().lookup_metadata();
}

std::tuple<std::string, std::string, std::string> EventBuilder::_get_instance_metadata(
    const config::SectionView& event_params, const MetadataLookup& lookup) {
  if (std::optional<FoundIdentity> found = attempt_lookup(lookup)) {
    const InstanceMetadata& metadata = found->metadata;
    return {metadata.instance_id, metadata.instance_ip, metadata.instance_type};
  }

  // The two sources are never mixed: the keys are read only when there is no record.
  LOG.warning("Failed to lookup instance metadata, read instance info from config file.");
  std::string instance_id = event_params.required_value("InstanceID");
  std::string instance_type = event_params.required_value("InstanceType");
  std::string instance_ip = event_params.required_value("InstanceIP");
  return {instance_id, instance_ip, instance_type};
}

MeteringEvent EventBuilder::_create_heartbeat_event_from_params(
    const config::SectionView& event_params, const MetadataLookup& lookup) {
  auto [instance_id, instance_ip, instance_type] = _get_instance_metadata(event_params, lookup);

  std::optional<std::string> zok = event_params.optional_value("MeteredResourceZOK");
  if (!given(zok)) zok = event_params.optional_value("ClusterZOK");
  std::string service_type = event_params.required_value("ServiceType");
  std::string service_version = event_params.required_value("ServiceVersion");
  std::optional<std::string> creator_zok = event_params.optional_value("CreatorZOK");
  std::optional<std::string> environment_zok = event_params.optional_value("EnvironmentZOK");
  std::optional<std::string> metered_resource_name =
      event_params.optional_value("MeteredResourceName");
  std::optional<std::string> service_configuration =
      event_params.optional_value("ServiceConfiguration");
  std::optional<std::string> host_group = event_params.optional_value("HostGroup");

  if (!given(zok)) {
    throw IncorrectFormatException(kNoZokMessage);
  }
  // The host group is tested first: given alone it is a faulty version 3, not a version 1.
  const bool all_v2_keys =
      given(creator_zok) && given(environment_zok) && given(metered_resource_name);
  const bool any_v2_key =
      given(creator_zok) || given(environment_zok) || given(metered_resource_name);
  if (given(host_group)) {
    if (!all_v2_keys) {
      throw IncorrectFormatException(kIncompleteV3Message);
    }
    return _create_heartbeat_event_for_v3(
        *zok, *creator_zok, *environment_zok, *metered_resource_name, instance_id, instance_type,
        instance_ip, service_type, service_version, service_configuration, host_group);
  }
  if (all_v2_keys) {
    return _create_heartbeat_event_for_v2(
        *zok, *creator_zok, *environment_zok, *metered_resource_name, instance_id, instance_type,
        instance_ip, service_type, service_version, service_configuration);
  }
  if (any_v2_key) {
    throw IncorrectFormatException(kIncompleteV2Message);
  }
  return _create_heartbeat_event_for_v1(*zok, instance_id, instance_type, instance_ip, service_type,
                                        service_version, *zok);
}

MeteringEvent EventBuilder::_create_heartbeat_event_for_v1(const std::string& cluster_zok,
                                                           const std::string& instance_id,
                                                           const std::string& instance_type,
                                                           const std::string& instance_ip,
                                                           const std::string& service_type,
                                                           const std::string& service_version,
                                                           const std::string& workload_zok) {
  ClusterInstanceHeartbeat heartbeat;
  heartbeat.set_clusterzok(cluster_zok);
  set_instance(heartbeat, instance_id, instance_type, instance_ip, std::nullopt);

  MeteringEvent event;
  event.set_version(1);
  event.set_servicetype(service_type_value(service_type));
  event.set_serviceversion(service_version);
  event.set_workloadzok(workload_zok);
  *event.mutable_clusterinstanceheartbeat() = heartbeat;
  return event;
}

MeteringEvent EventBuilder::_create_heartbeat_event_for_v2(
    const std::string& metered_resource_zok, const std::string& creator_zok,
    const std::string& environment_zok, const std::string& metered_resource_name,
    const std::string& instance_id, const std::string& instance_type,
    const std::string& instance_ip, const std::string& service_type,
    const std::string& service_version, const std::optional<std::string>& service_configuration) {
  return _create_heartbeat_event_v2_or_v3(
      metered_resource_zok, creator_zok, environment_zok, metered_resource_name, instance_id,
      instance_type, instance_ip, service_type, service_version, service_configuration, 2);
}

MeteringEvent EventBuilder::_create_heartbeat_event_for_v3(
    const std::string& metered_resource_zok, const std::string& creator_zok,
    const std::string& environment_zok, const std::string& metered_resource_name,
    const std::string& instance_id, const std::string& instance_type,
    const std::string& instance_ip, const std::string& service_type,
    const std::string& service_version, const std::optional<std::string>& service_configuration,
    const std::optional<std::string>& host_group) {
  return _create_heartbeat_event_v2_or_v3(metered_resource_zok, creator_zok, environment_zok,
                                          metered_resource_name, instance_id, instance_type,
                                          instance_ip, service_type, service_version,
                                          service_configuration, 3, host_group);
}

MeteringEvent EventBuilder::_create_heartbeat_event_v2_or_v3(
    const std::string& metered_resource_zok, const std::string& creator_zok,
    const std::string& environment_zok, const std::string& metered_resource_name,
    const std::string& instance_id, const std::string& instance_type,
    const std::string& instance_ip, const std::string& service_type,
    const std::string& service_version, const std::optional<std::string>& service_configuration,
    int version, const std::optional<std::string>& host_group) {
  ClusterInstanceHeartbeat heartbeat;
  meteringevents::MeteredResourceMetadata* resource = heartbeat.mutable_meteredresourcemetadata();
  resource->set_zok(metered_resource_zok);
  resource->set_creatorzok(creator_zok);
  resource->set_environmentzok(environment_zok);
  resource->set_name(metered_resource_name);
  set_instance(heartbeat, instance_id, instance_type, instance_ip, host_group);

  MeteringEvent event;
  event.set_version(version);
  event.set_servicetype(service_type_value(service_type));
  // After the service type, so an unknown service type is the one reported when both are.
  if (given(service_configuration)) {
    event.mutable_serviceconfiguration()->set_servicefeature(
        service_feature_value(*service_configuration));
  }
  event.set_serviceversion(service_version);
  *event.mutable_clusterinstanceheartbeat() = heartbeat;
  return event;
}

}  // namespace metering_heartbeat::builder
