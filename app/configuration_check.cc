#include "app/configuration_check.h"

#include "base/startup_error.h"
#include "config/configuration.h"
#include "event/event_line.h"
#include "producer/event_stamp.h"
#include "producer/producer_configuration.h"

namespace metering_heartbeat::app {

std::string ConfigurationCheck::event_line(const std::string& path) {
  config::Configuration configuration;
  if (!configuration.read(path)) throw base::StartupError(path + " not found");
  // Where the producer opens its file, the identity keys are read instead:
  // they stand in for the lookup's answer, so the builder takes them as its
  // record and reports no fallback, and a missing key fails as it would there.
  std::optional<instancemetadata::FoundIdentity> identity;
  producer::ProducerConfiguration read = producer::ProducerConfiguration::read(
      configuration,
      [&](const std::string&, int64_t, int64_t) {
        const config::SectionView event_params = configuration.section("Event");
        identity = {
            {event_params.required_value("InstanceID"), event_params.required_value("InstanceType"),
             event_params.required_value("InstanceIP")},
            "the configuration"};
      },
      [&] { return identity; });
  producer::EventStamp::stamp(read.event_template);
  return event::render_event_line(read.event_template);
}

}  // namespace metering_heartbeat::app
