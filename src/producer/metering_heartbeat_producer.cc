#include "producer/metering_heartbeat_producer.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "event/event_line.h"
#include "producer/event_stamp.h"
#include "producer/termination_signal.h"

namespace heartbeat {
namespace {

// Formats `value` as the shortest text that reads back as it: "0.25", "-3", "nan".
std::string shortest_text(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

const Logger MeteringHeartbeatProducer::LOG{"MeteringHeartbeatProducer"};

MeteringHeartbeatProducer::MeteringHeartbeatProducer(const Configuration& configuration)
    : MeteringHeartbeatProducer(configuration, EventBuilder::metadata_services,
                                TickClock::steady()) {}

MeteringHeartbeatProducer::MeteringHeartbeatProducer(const Configuration& configuration,
                                                     const MetadataLookup& lookup,
                                                     std::shared_ptr<TickClock> tick_clock)
    : ticks_(std::move(tick_clock)) {
  std::string path = configuration.text_value("Output", "Path");
  int64_t max_bytes = configuration.integer_value("Output", "MaxBytes");
  int64_t backup_count = configuration.integer_value("Output", "BackupCount");
  heartbeat_logger_ = _setup_logging(path, max_bytes, backup_count);
  SectionView event_params = configuration.section("Event");
  event_template_ = EventBuilder::_create_heartbeat_event_from_params(event_params, lookup);
  _setup_termination_handler(event_template_);
  heartbeat_interval_sec_ = configuration.decimal_value("Output", "period");
}

void MeteringHeartbeatProducer::start() {
  // A signal that came during construction leaves the termination's event
  // as the only one.
  if (TerminationSignal::received()) return;
  _heartbeat(event_template_, heartbeat_interval_sec_);
}

void MeteringHeartbeatProducer::await_termination() {
  TerminationSignal::await();
  {
    std::lock_guard<std::mutex> lock(emission_mutex_);
    terminating_ = true;
    _emit_event(*termination_event_);
  }
  ticks_.stop();
}

void MeteringHeartbeatProducer::_emit_event(meteringevents::MeteringEvent& metering_event) {
  EventStamp::stamp(metering_event);
  heartbeat_logger_->info(event::render_event_line(metering_event));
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

// Only a positive finite period ticks. Infinity means "never again"; zero, a
// negative value or NaN would tick without pause and fill the disk, so it
// is reported once and also ticks no more. The termination event still comes.
void MeteringHeartbeatProducer::arm_next_tick(meteringevents::MeteringEvent& metering_event,
                                              double period) {
  if (std::isfinite(period) && period > 0) {
    ticks_.arm(period, [this, &metering_event, period] { _heartbeat(metering_event, period); });
  } else if (!(std::isinf(period) && period > 0)) {
    LOG.warning("Period " + shortest_text(period) +
                " is not a positive number of seconds: no heartbeat is written between the "
                "first event and the last");
  }
}

void MeteringHeartbeatProducer::_setup_termination_handler(
    meteringevents::MeteringEvent& metering_event) {
  termination_event_ = &metering_event;
  TerminationSignal::install();
}

std::shared_ptr<HeartbeatLogger> MeteringHeartbeatProducer::_setup_logging(const std::string& path,
                                                                           int64_t max_bytes,
                                                                           int64_t backup_count) {
  return HeartbeatLogger::open(path, max_bytes, backup_count);
}

}  // namespace heartbeat
