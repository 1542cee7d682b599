/*
 * Gathers the start-up values step by step; an exception from one step leaves the later ones
 * unrun, so a failure to open the output comes before the event is built.
 */
#include "producer/producer_configuration.h"

#include "settings/configuration_reading.h"

namespace metering_heartbeat::producer {

ProducerConfiguration ProducerConfiguration::read(const config::Configuration& configuration,
                                                  const OpenOutput& open_output,
                                                  const builder::MetadataLookup& lookup) {
  const settings::ConfigurationReading reading(configuration);
  open_output(reading.heartbeat_file());
  const settings::EventSection event_params = reading.event_section();
  // Filled locally, so a caller gets a complete result or none.
  ProducerConfiguration read;
  read.event_template =
      builder::EventBuilder::_create_heartbeat_event_from_params(event_params, lookup);
  read.period = reading.period();
  return read;
}

}  // namespace metering_heartbeat::producer
