#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/configuration.h"

namespace metering_heartbeat::app {

// What start-up would make of a configuration file, without its effects: no
// waiting for the file, no heartbeat file created or opened, no metadata
// request, no event written.
class ConfigurationCheck {
 public:
  struct Checked {
    std::string event_line;
    std::string heartbeat_path;  // `Path` of [Output], as written
  };

  // Reads `path` once and checks every key that start-up reads, in start-up's
  // order, with the identity taken from [Event] as on a machine where no
  // metadata service answers, and `Path` as the writer's set-up reads it
  // (output::HeartbeatLocation: resolved and looked at, nothing created,
  // opened or locked). Returns the event line that would be written first,
  // freshly stamped, and the heartbeat file's path. Throws the StartupError
  // that start-up would end with, or read_once's.
  static Checked check(const std::string& path);

  // The configuration file at `path`, read once and not waited for. Throws
  // StartupError: "<path> not found" when there is none, and
  // "Cannot read the configuration file <path>: <reason>" when there is
  // something it cannot read (a directory, a loop of links, no permission).
  static config::Configuration read_once(const std::string& path);

  // The warning for a heartbeat file that the service unit would not let the
  // program write: `heartbeat_path` (relative ones from the unit's working
  // directory, /) lies in none of `writable_paths`. Lexical: symbolic links
  // and ".." are not followed on disk. None when it lies in one of them.
  static std::optional<std::string> sandbox_warning(
      const std::string& heartbeat_path, std::span<const std::string_view> writable_paths);
};

}  // namespace metering_heartbeat::app
