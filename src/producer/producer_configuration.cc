#include "producer/producer_configuration.h"

namespace heartbeat {

ProducerConfiguration ProducerConfiguration::read(const Configuration& configuration,
                                                  const OpenOutput& open_output,
                                                  const MetadataLookup& lookup) {
  std::string path = configuration.text_value("Output", "Path");
  int64_t max_bytes = configuration.integer_value("Output", "MaxBytes");
  int64_t backup_count = configuration.integer_value("Output", "BackupCount");
  open_output(path, max_bytes, backup_count);
  SectionView event_params = configuration.section("Event");
  ProducerConfiguration read;
  read.event_template = EventBuilder::_create_heartbeat_event_from_params(event_params, lookup);
  read.period = configuration.decimal_value("Output", "period");
  return read;
}

}  // namespace heartbeat
