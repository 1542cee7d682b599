#pragma once

#include <string>

#include "config/configuration.h"
#include "instancemetadata/instance_metadata.h"
#include "output/heartbeat_file_settings.h"
#include "settings/event_keys.h"
#include "settings/period.h"

namespace metering_heartbeat::settings {

// The [Event] section, once it is known to exist. The configuration that
// holds it must outlive it.
class EventSection {
 public:
  explicit EventSection(config::SectionView section) : section_(std::move(section)) {}

  // InstanceID, InstanceType and InstanceIP, in this order, each required
  // (possibly empty): the identity when no metadata service gives one.
  instancemetadata::InstanceMetadata identity() const;

  // MeteredResourceZOK (ClusterZOK only when it is not given), ServiceType,
  // ServiceVersion, CreatorZOK, EnvironmentZOK, MeteredResourceName,
  // ServiceConfiguration and HostGroup, in this order, so that the first
  // faulty one is the one reported. Whether they make an event is the
  // builder's judgement.
  EventKeys keys() const;

 private:
  config::SectionView section_;
};

// Each key of the configuration, read by its name in this one place, in the
// stages that start-up takes them in: the heartbeat file's settings, the
// [Event] section (its identity keys only where no metadata service answers,
// then its other keys), the period last. The producer, --validate and
// --probe read through here, so a fault reads the same in each. Every read
// throws ConfigurationError naming what is missing or faulty. The
// configuration must outlive the reading.
class ConfigurationReading {
 public:
  explicit ConfigurationReading(const config::Configuration& configuration)
      : configuration_(&configuration) {}

  // [Output] Path, as written.
  std::string heartbeat_path() const;
  // [Output] Path, MaxBytes and BackupCount, in this order.
  output::HeartbeatFileSettings heartbeat_file() const;
  // The [Event] section itself.
  EventSection event_section() const;
  // [Output] Period.
  Period period() const;

 private:
  const config::Configuration* configuration_;
};

}  // namespace metering_heartbeat::settings
