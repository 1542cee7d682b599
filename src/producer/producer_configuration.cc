#include "producer/producer_configuration.h"

namespace metering_heartbeat::producer {

ProducerConfiguration ProducerConfiguration::read(const config::Configuration& configuration,
                                                  const OpenOutput& open_output,
                                                  const builder::MetadataLookup& lookup) {
  // A braced list is read from left to right: the keys in start-up's order.
  const output::HeartbeatFileSettings settings{
      .path = configuration.text_value("Output", "Path"),
      .max_bytes = configuration.integer_value("Output", "MaxBytes"),
      .backup_count = configuration.integer_value("Output", "BackupCount")};
  open_output(settings);
  config::SectionView event_params = configuration.section("Event");
  ProducerConfiguration read;
  read.event_template =
      builder::EventBuilder::_create_heartbeat_event_from_params(event_params, lookup);
  read.period = configuration.decimal_value("Output", "period");
  return read;
}

}  // namespace metering_heartbeat::producer
