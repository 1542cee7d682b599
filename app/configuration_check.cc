#include "app/configuration_check.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/startup_error.h"
#include "builder/event_builder.h"
#include "config/configuration.h"
#include "event/event_line.h"
#include "producer/event_stamp.h"

namespace heartbeat {

ConfigurationCheck::Checked ConfigurationCheck::check(const std::string& path) {
  Configuration configuration;
  if (!configuration.read(path)) throw StartupError(path + " not found");
  std::string heartbeat_path = configuration.text_value("Output", "Path");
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
  return {event::render_event_line(event), std::move(heartbeat_path)};
}

std::optional<std::string> ConfigurationCheck::sandbox_warning(
    const std::string& heartbeat_path, std::span<const std::string_view> writable_paths) {
  const std::filesystem::path file =
      (std::filesystem::path("/") / heartbeat_path).lexically_normal();
  const auto holds_the_file = [&file](std::string_view folder) {
    std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    // "/srv/beats/" ends in an empty name, which no file's path holds.
    if (!base.has_filename()) base = base.parent_path();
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

}  // namespace heartbeat
