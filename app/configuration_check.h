#pragma once

#include <string>

namespace metering_heartbeat::app {

// What start-up would make of a configuration file, without its effects: no
// waiting for the file, no heartbeat file created or opened, no metadata
// request, no event written.
class ConfigurationCheck {
 public:
  // Reads `path` once and checks every key that start-up reads, in start-up's
  // order, with the identity taken from [Event] as on a machine where no
  // metadata service answers. Returns the event line that would be written
  // first, freshly stamped. Throws the StartupError that start-up would end
  // with: "<path> not found" when the file cannot be opened.
  static std::string event_line(const std::string& path);
};

}  // namespace metering_heartbeat::app
