/*
 * Works out the event line that a configuration file leads to and the heartbeat path it names.
 * check loads the file through read_once, then hands it to ProducerConfiguration::read with two
 * callbacks that share local state: one records and looks at the path, the other supplies the
 * identity. sandbox_warning is independent of both and compares paths as text.
 */
#include "app/configuration_check.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/startup_error.h"
#include "config/configuration.h"
#include "event/event_line.h"
#include "output/heartbeat_location.h"
#include "producer/event_stamp.h"
#include "producer/producer_configuration.h"
#include "settings/configuration_reading.h"

namespace metering_heartbeat::app {

config::Configuration ConfigurationCheck::read_once(const std::string& path) {
  config::Configuration configuration;
  std::string why_not;
  if (configuration.read(path, &why_not)) return configuration;
  // A failed read that leaves no reason means there is no such file; any other failure brings its
  // own text.
  if (why_not.empty()) throw base::StartupError(path + " not found");
  throw base::StartupError("Cannot read the configuration file " + path + ": " + why_not);
}

ConfigurationCheck::Checked ConfigurationCheck::check(const std::string& path) {
  const config::Configuration configuration = read_once(path);
  // Where the producer opens its file, the identity keys are read instead:
  // they stand in for the lookup's answer, so the builder takes them as its
  // record and reports no fallback, and a missing key fails as it would there.
  const settings::ConfigurationReading reading(configuration);
  // The first callback sets this and the second returns it, so the first has to run before the
  // second; until then the identity is empty.
  std::optional<instancemetadata::FoundIdentity> identity;
  std::string heartbeat_path;
  producer::ProducerConfiguration read = producer::ProducerConfiguration::read(
      configuration,
      [&](const output::HeartbeatFileSettings& settings) {
        heartbeat_path = settings.path;
        output::HeartbeatLocation::resolve(settings.path).look();
        identity = {reading.event_section().identity(), "the configuration"};
      },
      [&] { return identity; });
  // Stamped before rendering, so that the line below carries the fresh values.
  producer::EventStamp::stamp(read.event_template);
  return {event::render_event_line(read.event_template), std::move(heartbeat_path)};
}

std::optional<std::string> ConfigurationCheck::sandbox_warning(
    const std::string& heartbeat_path, std::span<const std::string_view> writable_paths) {
  // A relative path is placed under "/", so "beats/a.log" becomes "/beats/a.log"; an absolute one
  // replaces the "/" and stays as it is.
  const std::filesystem::path file =
      (std::filesystem::path("/") / heartbeat_path).lexically_normal();
  const auto holds_the_file = [&file](std::string_view folder) {
    std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    // "/srv/beats/" ends in an empty name, which no file's path holds.
    if (!base.has_filename()) base = base.parent_path();
    // Compared by whole names: from "/srv/beats", "/srv/beats/a.log" gives "a.log" and is inside,
    // while "/srv/beats2/a.log" gives "../beats2/a.log" and is outside. "." is the folder itself,
    // and an empty result means that no relative path exists.
    const std::filesystem::path inside = file.lexically_relative(base);
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
  };
  if (std::any_of(writable_paths.begin(), writable_paths.end(), holds_the_file)) {
    return std::nullopt;
  }
  std::string folders;
  for (const std::string_view folder : writable_paths) {
    if (!folders.empty()) folders.push_back(' ');
    folders.append(folder);
  }
  return "Path " + file.string() + " is outside the folders that the service unit lets the " +
         "program write (ReadWritePaths=" + folders +
         "): under systemd it fails with \"Read-only file system\". Keep the heartbeat file " +
         "there, or widen ReadWritePaths= in a drop-in (systemctl edit metering-heartbeat)";
}

}  // namespace metering_heartbeat::app
