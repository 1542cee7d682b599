/*
 * Builds the heartbeat event from the [Event] keys and the machine's identity.
 * _create_heartbeat_event_from_params takes the identity from the lookup or, failing that, from
 * the file, then reads the remaining keys and picks the version by which of them are present.
 * Versions 2 and 3 share one builder and differ in the version number and the host group; version
 * 1 has its own. An inconsistent set of keys or an unknown enumeration name leaves as a
 * ConfigurationError, whereas a failed lookup is logged and passed over.
 */
#include "builder/event_builder.h"

#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <google/protobuf/descriptor.h>

#include "instancemetadata/instance_metadata_inspector.h"
#include "text/text_quoting.h"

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
      : config::ConfigurationError(text::escaped_controls('"' + text + '"') +
                                   " is not a value name of " + enumeration) {}
};

// Exact and case-sensitive: `UNSET` is a name like any other (number 0).
int value_number(const google::protobuf::EnumDescriptor& enumeration, const std::string& text) {
  const google::protobuf::EnumValueDescriptor* value = enumeration.FindValueByName(text);
  if (value == nullptr) throw UnknownValueNameError(text, enumeration.full_name());
  return value->number();
}

// The number comes from this enumeration's own descriptor, so the cast yields a declared value.
meteringevents::ServiceType::Value service_type_value(const std::string& text) {
  return static_cast<meteringevents::ServiceType::Value>(
      value_number(*meteringevents::ServiceType::Value_descriptor(), text));
}

meteringevents::ServiceFeature::Value service_feature_value(const std::string& text) {
  return static_cast<meteringevents::ServiceFeature::Value>(
      value_number(*meteringevents::ServiceFeature::Value_descriptor(), text));
}

void set_instance(ClusterInstanceHeartbeat& heartbeat, const InstanceMetadata& identity,
                  const std::optional<std::string>& host_group) {
  meteringevents::Instance* instance = heartbeat.add_instances();
  instance->set_id(identity.instance_id);
  instance->set_type(identity.instance_type);
  instance->set_ipaddress(identity.instance_ip);
  // An absent or empty host group leaves additionalmetadata unset, rather than present with an
  // empty text. A HostGroup that is present but empty therefore still selects version 3, yet adds
  // nothing here.
  if (host_group && !host_group->empty()) {
    instance->mutable_additionalmetadata()->set_hostgroup(*host_group);
  }
}

// Any failure of the lookup, whatever its type, is reported and taken as no record.
std::optional<FoundIdentity> attempt_lookup(const MetadataLookup& lookup) {
  // Declared outside the try so that both handlers share the one warning below. That warning is
  // reached only after a throw: a lookup that returns, even with no record, leaves through the
  // return inside the try.
  std::string failure;
  try {
    return lookup();
  } catch (const std::exception& error) {
    // The failure may quote a metadata answer.
    failure = text::escaped_controls(error.what());
  } catch (...) {
    failure = "unknown error";
  }
  EventBuilder::LOG.warning("Instance Metadata Lookupfailed due to: " + failure);
  return std::nullopt;
}

}  // namespace

const streams::Logger EventBuilder::LOG{"MeteringHeartbeatProducer"};

std::optional<FoundIdentity> EventBuilder::metadata_services() {
  return instancemetadata::InstanceMetadataInspector().lookup_metadata();
}

std::tuple<std::string, std::string, std::string> EventBuilder::_get_instance_metadata(
    const settings::EventSection& event_params, const MetadataLookup& lookup) {
  if (std::optional<FoundIdentity> found = attempt_lookup(lookup)) {
    const InstanceMetadata& metadata = found->metadata;
    return {metadata.instance_id, metadata.instance_ip, metadata.instance_type};
  }

  // The two sources are never mixed: the keys are read only when there is no record.
  LOG.warning("Failed to lookup instance metadata, read instance info from config file.");
  // Unlike a lookup failure, an exception from identity() is not caught here and ends the build.
  InstanceMetadata configured = event_params.identity();
  return {std::move(configured.instance_id), std::move(configured.instance_ip),
          std::move(configured.instance_type)};
}

MeteringEvent EventBuilder::_create_heartbeat_event_from_params(
    const settings::EventSection& event_params, const MetadataLookup& lookup) {
  auto [instance_id, instance_ip, instance_type] = _get_instance_metadata(event_params, lookup);
  // The tuple runs id, IP address, type, but InstanceMetadata is filled as id, type, IP address.
  // All three are strings, so a swapped pair would compile and put the address in the type field.
  const InstanceMetadata instance{std::move(instance_id), std::move(instance_type),
                                  std::move(instance_ip)};
  // All the keys are read before the first test, so a failing read is reported ahead of an
  // inconsistent set.
  settings::EventKeys keys = event_params.keys();

  if (!keys.zok) {
    throw IncorrectFormatException(kNoZokMessage);
  }
  // The host group is tested first: given alone it is a faulty version 3, not a version 1.
  const bool all_v2_keys = keys.creator_zok && keys.environment_zok && keys.metered_resource_name;
  const bool any_v2_key = keys.creator_zok || keys.environment_zok || keys.metered_resource_name;
  // HostGroup with CreatorZOK alone, for example, gets the version 3 message although a version 2
  // key is present too.
  if (keys.host_group && !all_v2_keys) {
    throw IncorrectFormatException(kIncompleteV3Message);
  }
  if (all_v2_keys) {
    // The moves empty only the four texts used for the resource; keys.service and keys.host_group
    // stay intact for the calls below.
    const MeteredResource resource{std::move(*keys.zok), std::move(*keys.creator_zok),
                                   std::move(*keys.environment_zok),
                                   std::move(*keys.metered_resource_name)};
    return keys.host_group
               ? _create_heartbeat_event_for_v3(resource, instance, keys.service, keys.host_group)
               : _create_heartbeat_event_for_v2(resource, instance, keys.service);
  }
  // Reached without a host group and with one or two of the three keys, as with CreatorZOK alone.
  // Without this test they would be dropped silently and a version 1 event built.
  if (any_v2_key) {
    throw IncorrectFormatException(kIncompleteV2Message);
  }
  // In version 1 the single ZOK names both the cluster and the workload.
  return _create_heartbeat_event_for_v1(*keys.zok, instance, keys.service, *keys.zok);
}

// Does not use service.configuration: a version 1 event gets no service feature, and the
// configured name is not looked up.
MeteringEvent EventBuilder::_create_heartbeat_event_for_v1(const std::string& cluster_zok,
                                                           const InstanceMetadata& instance,
                                                           const settings::Service& service,
                                                           const std::string& workload_zok) {
  ClusterInstanceHeartbeat heartbeat;
  heartbeat.set_clusterzok(cluster_zok);
  set_instance(heartbeat, instance, std::nullopt);

  MeteringEvent event;
  event.set_version(1);
  event.set_servicetype(service_type_value(service.type));
  event.set_serviceversion(service.version);
  event.set_workloadzok(workload_zok);
  *event.mutable_clusterinstanceheartbeat() = heartbeat;
  return event;
}

// Passes no host group, so the shared builder falls back on its nullopt default and the instance
// carries no additional metadata.
MeteringEvent EventBuilder::_create_heartbeat_event_for_v2(const MeteredResource& resource,
                                                           const InstanceMetadata& instance,
                                                           const settings::Service& service) {
  return _create_heartbeat_event_v2_or_v3(resource, instance, service, 2);
}

MeteringEvent EventBuilder::_create_heartbeat_event_for_v3(
    const MeteredResource& resource, const InstanceMetadata& instance,
    const settings::Service& service, const std::optional<std::string>& host_group) {
  return _create_heartbeat_event_v2_or_v3(resource, instance, service, 3, host_group);
}

MeteringEvent EventBuilder::_create_heartbeat_event_v2_or_v3(
    const MeteredResource& resource, const InstanceMetadata& instance,
    const settings::Service& service, int version, const std::optional<std::string>& host_group) {
  // Neither clusterzok nor workloadzok is set in these versions: the ZOK travels in the resource
  // metadata, beside its creator, environment and name.
  ClusterInstanceHeartbeat heartbeat;
  meteringevents::MeteredResourceMetadata* metadata = heartbeat.mutable_meteredresourcemetadata();
  metadata->set_zok(resource.zok);
  metadata->set_creatorzok(resource.creator_zok);
  metadata->set_environmentzok(resource.environment_zok);
  metadata->set_name(resource.name);
  set_instance(heartbeat, instance, host_group);

  MeteringEvent event;
  event.set_version(version);
  event.set_servicetype(service_type_value(service.type));
  // After the service type, so an unknown service type is the one reported when both are.
  if (service.configuration && !service.configuration->empty()) {
    // Asking for the mutable submessage creates it, so a name numbered 0 still leaves
    // serviceconfiguration present, while an absent or empty configuration leaves it out.
    event.mutable_serviceconfiguration()->set_servicefeature(
        service_feature_value(*service.configuration));
  }
  event.set_serviceversion(service.version);
  *event.mutable_clusterinstanceheartbeat() = heartbeat;
  return event;
}

}  // namespace metering_heartbeat::builder
