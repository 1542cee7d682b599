/*
 * Reads the configuration key by key into plain structs, in a fixed order. Each read is a
 * statement of its own, so the first one that throws decides which fault is reported, and the
 * caller never sees a half-filled struct. Optional keys of the event section go through
 * given_value, which treats empty as absent; required ones are taken as they come.
 */
#include "settings/configuration_reading.h"

#include <optional>
#include <string_view>
#include <utility>

namespace metering_heartbeat::settings {
namespace {

constexpr std::string_view kOutput = "Output";

// An optional key counts as given only when it holds a non-empty value.
std::optional<std::string> given_value(const config::SectionView& section, std::string_view key) {
  std::optional<std::string> value = section.optional_value(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

instancemetadata::InstanceMetadata EventSection::identity() const {
  instancemetadata::InstanceMetadata identity;
  identity.instance_id = section_.required_value("InstanceID");
  identity.instance_type = section_.required_value("InstanceType");
  identity.instance_ip = section_.required_value("InstanceIP");
  return identity;
}

EventKeys EventSection::keys() const {
  EventKeys keys;
  keys.zok = given_value(section_, "MeteredResourceZOK");
  // An empty MeteredResourceZOK with ClusterZOK "abc" gives "abc". When the first key has a value,
  // ClusterZOK is not read at all, so a fault in it goes unreported.
  if (!keys.zok) keys.zok = given_value(section_, "ClusterZOK");
  // These reads follow the order of reporting, not that of the struct's fields, so
  // ServiceConfiguration is read apart from the other two service keys.
  keys.service.type = section_.required_value("ServiceType");
  keys.service.version = section_.required_value("ServiceVersion");
  keys.creator_zok = given_value(section_, "CreatorZOK");
  keys.environment_zok = given_value(section_, "EnvironmentZOK");
  keys.metered_resource_name = given_value(section_, "MeteredResourceName");
  keys.service.configuration = given_value(section_, "ServiceConfiguration");
  keys.host_group = given_value(section_, "HostGroup");
  return keys;
}

std::string ConfigurationReading::heartbeat_path() const {
  return configuration_->text_value(kOutput, "Path");
}

output::HeartbeatFileSettings ConfigurationReading::heartbeat_file() const {
  output::HeartbeatFileSettings settings;
  // Read first, so a faulty path is reported before a faulty size or count.
  settings.path = heartbeat_path();
  settings.max_bytes = configuration_->integer_value(kOutput, "MaxBytes");
  settings.backup_count = configuration_->integer_value(kOutput, "BackupCount");
  return settings;
}

EventSection ConfigurationReading::event_section() const {
  return EventSection(configuration_->section("Event"));
}

// Asked for in lower case, as the key names' folding allows: a fault names
// the key as it was asked for.
Period ConfigurationReading::period() const {
  return Period(configuration_->decimal_value(kOutput, "period"));
}

}  // namespace metering_heartbeat::settings
