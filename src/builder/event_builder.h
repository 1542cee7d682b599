#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "base/diagnostics.h"
#include "base/startup_error.h"
#include "config/configuration.h"
#include "config/configuration_error.h"
#include "instancemetadata/instance_metadata.h"
#include "meteringevents.pb.h"

namespace metering_heartbeat::builder {

// Inconsistent [Event] keys: a fault of the file, as its other faults are;
// nothing catches it, so it ends start-up.
class IncorrectFormatException : public config::ConfigurationError {
 public:
  using config::ConfigurationError::ConfigurationError;
};

// Finds the machine's identity; nothing when no service answered. May throw.
using MetadataLookup = std::function<std::optional<instancemetadata::FoundIdentity>()>;

// Turns the [Event] section and the machine's identity into the event
// template of version 1, 2 or 3. Its reads follow the key order of the
// configuration, so the first failing read is the one reported, and the
// enumeration names are looked up only once the version tests have passed.
class EventBuilder {
 public:
  // The builder reports under the producer's name: it is the producer's step.
  static const base::Logger LOG;

  // The lookup of the running program: the metadata services of the clouds.
  static std::optional<instancemetadata::FoundIdentity> metadata_services();

  // The identity as (instance id, IP address, machine type): the lookup's
  // record, or else the InstanceID, InstanceType and InstanceIP keys. A lookup
  // that throws is reported and counts as no record.
  static std::tuple<std::string, std::string, std::string> _get_instance_metadata(
      const config::SectionView& event_params, const MetadataLookup& lookup);

  // The version follows from the keys given: HostGroup makes version 3 (and
  // needs the version 2 keys), CreatorZOK, EnvironmentZOK and
  // MeteredResourceName together make version 2, none of them version 1.
  // Throws IncorrectFormatException for an inconsistent set, StartupError for
  // a missing key or an unknown enumeration value name.
  static meteringevents::MeteringEvent _create_heartbeat_event_from_params(
      const config::SectionView& event_params, const MetadataLookup& lookup);

  static meteringevents::MeteringEvent _create_heartbeat_event_for_v1(
      const std::string& cluster_zok, const std::string& instance_id,
      const std::string& instance_type, const std::string& instance_ip,
      const std::string& service_type, const std::string& service_version,
      const std::string& workload_zok);
  static meteringevents::MeteringEvent _create_heartbeat_event_v2_or_v3(
      const std::string& metered_resource_zok, const std::string& creator_zok,
      const std::string& environment_zok, const std::string& metered_resource_name,
      const std::string& instance_id, const std::string& instance_type,
      const std::string& instance_ip, const std::string& service_type,
      const std::string& service_version, const std::optional<std::string>& service_configuration,
      int version, const std::optional<std::string>& host_group = std::nullopt);
  static meteringevents::MeteringEvent _create_heartbeat_event_for_v2(
      const std::string& metered_resource_zok, const std::string& creator_zok,
      const std::string& environment_zok, const std::string& metered_resource_name,
      const std::string& instance_id, const std::string& instance_type,
      const std::string& instance_ip, const std::string& service_type,
      const std::string& service_version, const std::optional<std::string>& service_configuration);
  static meteringevents::MeteringEvent _create_heartbeat_event_for_v3(
      const std::string& metered_resource_zok, const std::string& creator_zok,
      const std::string& environment_zok, const std::string& metered_resource_name,
      const std::string& instance_id, const std::string& instance_type,
      const std::string& instance_ip, const std::string& service_type,
      const std::string& service_version, const std::optional<std::string>& service_configuration,
      const std::optional<std::string>& host_group);
};

}  // namespace metering_heartbeat::builder
