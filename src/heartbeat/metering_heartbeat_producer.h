#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "heartbeat/configuration.h"
#include "heartbeat/diagnostics.h"
#include "heartbeat/startup_error.h"
#include "instancemetadata/instance_metadata.h"
#include "meteringevents.pb.h"

namespace heartbeat {

class HeartbeatLogger;

// Inconsistent [Event] keys; nothing catches it, so it ends start-up.
class IncorrectFormatException : public StartupError {
 public:
  using StartupError::StartupError;
};

// Finds the machine's identity; nothing when no service answered. May throw.
using MetadataLookup = std::function<std::optional<instancemetadata::InstanceMetadata>()>;

// The long-lived core of the program: owns the event template, the heartbeat
// output and the period; builds the template at construction, then writes it
// freshly stamped once at start, every period, and once more on termination.
//
// The operations are split over files by subject: the event builder in
// event_builder.cc, the output set-up in heartbeat_output.cc, the loop and
// termination in metering_heartbeat_producer.cc.
class MeteringHeartbeatProducer {
 public:
  static const Logger LOG;

  explicit MeteringHeartbeatProducer(const Configuration& configuration);
  MeteringHeartbeatProducer(const MeteringHeartbeatProducer&) = delete;
  MeteringHeartbeatProducer& operator=(const MeteringHeartbeatProducer&) = delete;

  void start();

  // Event builder. Identity as (instance id, IP address, machine type).
  static std::tuple<std::string, std::string, std::string> _get_instance_metadata(
      const SectionView& event_params, const MetadataLookup& lookup);
  static meteringevents::MeteringEvent _create_heartbeat_event_from_params(
      const SectionView& event_params, const MetadataLookup& lookup);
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

  void _emit_event(meteringevents::MeteringEvent& metering_event);
  void _heartbeat(meteringevents::MeteringEvent& metering_event, double period);

  // Sets up the diagnostics channel and opens the heartbeat file.
  static std::shared_ptr<HeartbeatLogger> _setup_logging(const std::string& path, int64_t max_bytes,
                                                         int64_t backup_count);

  void _setup_termination_handler(meteringevents::MeteringEvent& metering_event);

 private:
  std::shared_ptr<HeartbeatLogger> heartbeat_logger;
  meteringevents::MeteringEvent event;
  double heartbeat_interval_sec = 0;
};

}  // namespace heartbeat
