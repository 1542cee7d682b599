#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "base/startup_error.h"
#include "config/configuration_error.h"
#include "instancemetadata/instance_metadata.h"
#include "meteringevents.pb.h"
#include "settings/configuration_reading.h"
#include "settings/event_keys.h"
#include "streams/diagnostics.h"

namespace metering_heartbeat::builder {

// Inconsistent [Event] keys: a fault of the file, as its other faults are;
// nothing catches it, so it ends start-up.
class IncorrectFormatException : public config::ConfigurationError {
 public:
  using config::ConfigurationError::ConfigurationError;
};

// The metered resource of the events of versions 2 and 3.
struct MeteredResource {
  std::string zok;
  std::string creator_zok;
  std::string environment_zok;
  std::string name;
};

// Finds the machine's identity; nothing when no service answered. May throw.
using MetadataLookup = std::function<std::optional<instancemetadata::FoundIdentity>()>;

// Turns the [Event] section and the machine's identity into the event
// template of version 1, 2 or 3. The section is read in its keys' order
// (settings::EventSection), so the first failing read is the one reported,
// and the enumeration names are looked up only once the version tests have
// passed.
class EventBuilder {
 public:
  // The builder reports under the producer's name: it is the producer's step.
  static const streams::Logger LOG;

  // The lookup of the running program: the metadata services of the clouds.
  static std::optional<instancemetadata::FoundIdentity> metadata_services();

  // The identity as (instance id, IP address, machine type): the lookup's
  // record, or else the InstanceID, InstanceType and InstanceIP keys. A lookup
  // that throws is reported and counts as no record.
  static std::tuple<std::string, std::string, std::string> _get_instance_metadata(
      const settings::EventSection& event_params, const MetadataLookup& lookup);

  // The identity first, then the other keys of [Event]. The version follows
  // from the keys given: HostGroup makes version 3 (and needs the version 2
  // keys), CreatorZOK, EnvironmentZOK and MeteredResourceName together make
  // version 2, none of them version 1. Throws IncorrectFormatException for an
  // inconsistent set, StartupError for a missing key or an unknown
  // enumeration value name.
  static meteringevents::MeteringEvent _create_heartbeat_event_from_params(
      const settings::EventSection& event_params, const MetadataLookup& lookup);

  static meteringevents::MeteringEvent _create_heartbeat_event_for_v1(
      const std::string& cluster_zok, const instancemetadata::InstanceMetadata& instance,
      const settings::Service& service, const std::string& workload_zok);
  static meteringevents::MeteringEvent _create_heartbeat_event_v2_or_v3(
      const MeteredResource& resource, const instancemetadata::InstanceMetadata& instance,
      const settings::Service& service, int version,
      const std::optional<std::string>& host_group = std::nullopt);
  static meteringevents::MeteringEvent _create_heartbeat_event_for_v2(
      const MeteredResource& resource, const instancemetadata::InstanceMetadata& instance,
      const settings::Service& service);
  static meteringevents::MeteringEvent _create_heartbeat_event_for_v3(
      const MeteredResource& resource, const instancemetadata::InstanceMetadata& instance,
      const settings::Service& service, const std::optional<std::string>& host_group);
};

}  // namespace metering_heartbeat::builder
