#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "heartbeat/configuration.h"
#include "heartbeat/diagnostics.h"
#include "heartbeat/startup_error.h"
#include "heartbeat/tick_timer.h"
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

  // Sets up the heartbeat output, builds the event template (after asking the
  // metadata services), installs the SIGINT and SIGTERM handling and reads
  // the period, in this order. Throws what the first failing step throws.
  explicit MeteringHeartbeatProducer(const Configuration& configuration);
  // The same with the metadata lookup and the clock of the ticks supplied.
  MeteringHeartbeatProducer(const Configuration& configuration, const MetadataLookup& lookup,
                            std::shared_ptr<TickClock> tick_clock);
  MeteringHeartbeatProducer(const MeteringHeartbeatProducer&) = delete;
  MeteringHeartbeatProducer& operator=(const MeteringHeartbeatProducer&) = delete;

  // Writes the first event at once, on the calling thread, and schedules the
  // next tick. Writes nothing when a termination signal has already come.
  void start();

  // Blocks until SIGINT or SIGTERM, then writes the last event once an
  // emission in progress is done, and stops the ticks: nothing is written
  // after it. Runs on the main thread after start(); the caller then ends
  // the process with status 0.
  void await_termination();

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

  // Stamps, renders and writes the event. The caller holds the emission lock.
  void _emit_event(meteringevents::MeteringEvent& metering_event);
  // One tick: arms the next one `period` seconds from now, then emits unless
  // termination has begun. A period that is not positive and finite arms
  // nothing (see arm_next_tick).
  void _heartbeat(meteringevents::MeteringEvent& metering_event, double period);

  // Sets up the diagnostics channel and opens the heartbeat file.
  static std::shared_ptr<HeartbeatLogger> _setup_logging(const std::string& path, int64_t max_bytes,
                                                         int64_t backup_count);

  // Binds the event that the termination writes and installs the handler
  // for SIGINT, then SIGTERM.
  void _setup_termination_handler(meteringevents::MeteringEvent& metering_event);

 private:
  void arm_next_tick(meteringevents::MeteringEvent& metering_event, double period);

  std::shared_ptr<HeartbeatLogger> heartbeat_logger;
  meteringevents::MeteringEvent event;
  double heartbeat_interval_sec = 0;

  // Serialises the emissions; `terminating_` is set under it by the
  // termination, and ticks test it under it, so the last event is the last line.
  std::mutex emission_mutex_;
  std::atomic<bool> terminating_{false};
  meteringevents::MeteringEvent* termination_event_ = nullptr;
  // Declared last: stopped and joined first when the producer goes, while the
  // members that a running tick uses still exist.
  TickTimer ticks_;
};

}  // namespace heartbeat
