#pragma once

#include <functional>

#include "builder/event_builder.h"
#include "config/configuration.h"
#include "meteringevents.pb.h"
#include "output/heartbeat_file_settings.h"
#include "settings/period.h"

namespace metering_heartbeat::producer {

// What the producer takes from the configuration, in the one order that
// start-up reports its failures in (settings::ConfigurationReading): the
// heartbeat file's settings; then `open_output` with them (the producer opens
// the heartbeat file there, so that a file that cannot be opened is reported
// before anything of [Event]); then the [Event] section and the event
// template, with the identity from `lookup` (EventBuilder); then the period.
// Both the producer and the check of --validate read through here.
struct ProducerConfiguration {
  using OpenOutput = std::function<void(const output::HeartbeatFileSettings& settings)>;

  meteringevents::MeteringEvent event_template;
  settings::Period period{0};

  // Throws what the first failing read or step throws.
  static ProducerConfiguration read(const config::Configuration& configuration,
                                    const OpenOutput& open_output,
                                    const builder::MetadataLookup& lookup);
};

}  // namespace metering_heartbeat::producer
