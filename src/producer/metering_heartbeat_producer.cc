#include "producer/metering_heartbeat_producer.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "base/version.h"
#include "event/event_line.h"
#include "producer/event_stamp.h"
#include "producer/producer_configuration.h"
#include "producer/termination_signal.h"
#include "settings/period.h"
#include "text/shortest_decimal.h"

namespace metering_heartbeat::producer {
const streams::Logger MeteringHeartbeatProducer::LOG{"MeteringHeartbeatProducer"};

MeteringHeartbeatProducer::MeteringHeartbeatProducer(const config::Configuration& configuration)
    : MeteringHeartbeatProducer(configuration, &builder::EventBuilder::metadata_services,
                                TickClock::steady(), service::ServiceNotifier::from_environment()) {
}

MeteringHeartbeatProducer::MeteringHeartbeatProducer(const config::Configuration& configuration,
                                                     const builder::MetadataLookup& lookup,
                                                     std::shared_ptr<TickClock> tick_clock,
                                                     service::ServiceNotifier notifier)
    : notifier_(std::move(notifier)), ticks_(std::move(tick_clock)) {
  ProducerConfiguration read = ProducerConfiguration::read(
      configuration,
      [this](const output::HeartbeatFileSettings& settings) {
        heartbeat_logger_ = _setup_logging(settings);
        notifier_.status("Looking up the machine's identity");
      },
      [&] {
        auto found = lookup();
        if (found) identity_source_ = found->source;
        return found;
      });
  event_template_ = std::move(read.event_template);
  _setup_termination_handler(event_template_);
  heartbeat_interval_sec_ = read.period.seconds();
}

void MeteringHeartbeatProducer::start() {
  // A signal that came during construction leaves the termination's event
  // as the only one.
  if (TerminationSignal::received()) return;
  _heartbeat(event_template_, heartbeat_interval_sec_);
  notifier_.ready(running_status());
  feed_watchdog();
}

// From the tick thread, between ticks: an emission that never ends stops the
// keep-alive messages, and the service manager ends the process.
void MeteringHeartbeatProducer::feed_watchdog() {
  const std::optional<std::chrono::microseconds> every = notifier_.keep_alive_interval();
  if (!every) return;
  ticks_.keep_alive(*every, [notifier = notifier_] { notifier.watchdog(); });
}

std::string MeteringHeartbeatProducer::running_status() const {
  const double period = heartbeat_interval_sec_;
  const std::string source = identity_source_.empty() ? "the configuration" : identity_source_;
  const bool ticks = settings::Period(period).ticks();
  const uint64_t failed = heartbeat_logger_->failed_lines();
  // The version, so that `systemctl status` shows which release runs, on
  // each machine of a fleet that an upgrade is rolling through.
  return std::string("Running version ") + base::VERSION + ": identity from " + source +
         (ticks ? ", an event every " + text::shortest_decimal(period) + " s"
                : ", no event between the first and the last") +
         (failed == 0 ? ""
                      : "; " + std::to_string(failed) + (failed == 1 ? " line" : " lines") +
                            " not written to the heartbeat file, see the journal");
}

bool MeteringHeartbeatProducer::await_termination() {
  TerminationSignal::await();
  notifier_.stopping("Stopping: writing the last event");
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(emission_mutex_);
    terminating_ = true;
    written = _emit_event(*termination_event_);
  }
  ticks_.stop();
  return written;
}

bool MeteringHeartbeatProducer::_emit_event(meteringevents::MeteringEvent& metering_event) {
  EventStamp::stamp(metering_event);
  return heartbeat_logger_->info(event::render_event_line(metering_event));
}

void MeteringHeartbeatProducer::_heartbeat(meteringevents::MeteringEvent& metering_event,
                                           double period) {
  if (terminating_) return;
  // Armed before the emission, so that the emission's time does not stretch
  // the period, and a tick whose turn is delayed keeps its successor's time.
  arm_next_tick(metering_event, period);
  std::lock_guard<std::mutex> lock(emission_mutex_);
  if (terminating_) return;
  _emit_event(metering_event);
}

// The journal has each failed line; the status keeps their count in view, as
// ready() does for the first line.
void MeteringHeartbeatProducer::tick(meteringevents::MeteringEvent& metering_event, double period) {
  const uint64_t failed_before = heartbeat_logger_->failed_lines();
  _heartbeat(metering_event, period);
  if (heartbeat_logger_->failed_lines() != failed_before && !terminating_) {
    notifier_.status(running_status());
  }
}

// Infinity means "never again"; zero, a negative value, NaN or a period
// shorter than an emission would tick without pause and fill the disk, so it
// is reported once and also ticks no more. The termination event still comes.
void MeteringHeartbeatProducer::arm_next_tick(meteringevents::MeteringEvent& metering_event,
                                              double period) {
  static constexpr std::string_view kNoTicks =
      ": no heartbeat is written between the first event and the last";
  switch (settings::Period(period).ticking()) {
    case settings::Period::Ticking::kTicks:
      ticks_.arm(period, [this, &metering_event, period] { tick(metering_event, period); });
      break;
    case settings::Period::Ticking::kNever:
      break;
    case settings::Period::Ticking::kTooShort:
      LOG.warning(
          "Period " + text::shortest_decimal(period) + " is shorter than the shortest period of " +
          text::shortest_decimal(settings::Period::SHORTEST_SEC) + " s" + std::string(kNoTicks));
      break;
    case settings::Period::Ticking::kNotPositive:
      LOG.warning("Period " + text::shortest_decimal(period) +
                  " is not a positive number of seconds" + std::string(kNoTicks));
      break;
  }
}

void MeteringHeartbeatProducer::_setup_termination_handler(
    meteringevents::MeteringEvent& metering_event) {
  termination_event_ = &metering_event;
  TerminationSignal::install();
}

std::shared_ptr<output::HeartbeatLogger> MeteringHeartbeatProducer::_setup_logging(
    const output::HeartbeatFileSettings& settings) {
  return output::HeartbeatLogger::open(settings);
}

}  // namespace metering_heartbeat::producer
