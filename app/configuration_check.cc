#include "app/configuration_check.h"

#include "base/startup_error.h"
#include "builder/event_builder.h"
#include "config/configuration.h"
#include "event/event_line.h"
#include "producer/event_stamp.h"

namespace heartbeat {

std::string ConfigurationCheck::event_line(const std::string& path) {
  Configuration configuration;
  if (!configuration.read(path)) throw StartupError(path + " not found");
  configuration.text_value("Output", "Path");
  configuration.integer_value("Output", "MaxBytes");
  configuration.integer_value("Output", "BackupCount");
  const SectionView event_params = configuration.section("Event");
  // Read before the builder, in the order it reads them, so that it takes
  // them as the lookup's answer and does not report a fallback.
  const instancemetadata::InstanceMetadata identity{event_params.required_value("InstanceID"),
                                                    event_params.required_value("InstanceType"),
                                                    event_params.required_value("InstanceIP")};
  meteringevents::MeteringEvent event = EventBuilder::_create_heartbeat_event_from_params(
      event_params, [&] { return std::optional(identity); });
  configuration.decimal_value("Output", "period");
  EventStamp::stamp(event);
  return event::render_event_line(event);
}

}  // namespace heartbeat
