#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "builder/event_builder.h"
#include "config/configuration.h"
#include "meteringevents.pb.h"
#include "output/heartbeat_logger.h"
#include "producer/tick_timer.h"
#include "service/service_notifier.h"
#include "streams/diagnostics.h"

namespace metering_heartbeat::producer {

// The long-lived core of the program: owns the event template, the heartbeat
// output and the period; builds the template at construction (EventBuilder),
// then writes it freshly stamped once at start, every period, and once more
// on termination (HeartbeatLogger).
class MeteringHeartbeatProducer {
 public:
  static const streams::Logger LOG;

  // Sets up the heartbeat output, builds the event template (after asking the
  // metadata services), installs the SIGINT, SIGTERM and SIGHUP handling and reads
  // the period, in this order. Throws what the first failing step throws.
  explicit MeteringHeartbeatProducer(const config::Configuration& configuration);
  // The same with the metadata lookup, the clock of the ticks and the
  // service manager's notifier supplied.
  MeteringHeartbeatProducer(const config::Configuration& configuration,
                            const builder::MetadataLookup& lookup,
                            std::shared_ptr<TickClock> tick_clock,
                            service::ServiceNotifier notifier = service::ServiceNotifier());
  MeteringHeartbeatProducer(const MeteringHeartbeatProducer&) = delete;
  MeteringHeartbeatProducer& operator=(const MeteringHeartbeatProducer&) = delete;

  // Writes the first event at once, on the calling thread, and schedules the
  // next tick; then tells the service manager that the service is ready and
  // has the tick thread feed its watchdog, if it keeps one. Writes nothing
  // when a termination signal has already come.
  void start();

  // Blocks until SIGINT, SIGTERM or SIGHUP, then writes the last event once an
  // emission in progress is done, and stops the ticks: nothing is written
  // after it. Runs on the main thread after start(); the caller then ends
  // the process. Returns whether the last event is in the heartbeat file.
  bool await_termination();

  // Stamps, renders and writes the event; returns whether its line is in the
  // heartbeat file. The caller holds the emission lock.
  bool _emit_event(meteringevents::MeteringEvent& metering_event);
  // One tick: arms the next one `period` seconds from now, then emits unless
  // termination has begun. A period that does not tick (settings::Period)
  // arms nothing (see arm_next_tick).
  void _heartbeat(meteringevents::MeteringEvent& metering_event, double period);

  // Sets up the diagnostics channel and opens the heartbeat file
  // (HeartbeatLogger::open).
  static std::shared_ptr<output::HeartbeatLogger> _setup_logging(
      const output::HeartbeatFileSettings& settings);

  // Binds the event that the termination writes and installs the handler
  // for SIGINT, SIGTERM and SIGHUP.
  void _setup_termination_handler(meteringevents::MeteringEvent& metering_event);

 private:
  void arm_next_tick(meteringevents::MeteringEvent& metering_event, double period);
  void tick(meteringevents::MeteringEvent& metering_event, double period);
  void feed_watchdog();
  // "Running: identity from EC2, an event every 60 s", and how many lines
  // have not been written, if any.
  std::string running_status() const;

  std::shared_ptr<output::HeartbeatLogger> heartbeat_logger_;
  meteringevents::MeteringEvent event_template_;
  double heartbeat_interval_sec_ = 0;

  // Serialises the emissions; `terminating_` is set under it by the
  // termination, and ticks test it under it, so the last event is the last line.
  std::mutex emission_mutex_;
  std::atomic<bool> terminating_{false};
  meteringevents::MeteringEvent* termination_event_ = nullptr;
  service::ServiceNotifier notifier_;
  // The label of the metadata service that gave the identity; empty when it
  // came from the configuration.
  std::string identity_source_;
  // Declared last: stopped and joined first when the producer goes, while the
  // members that a running tick uses still exist.
  TickTimer ticks_;
};

}  // namespace metering_heartbeat::producer
