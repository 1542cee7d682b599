#include "output/heartbeat_location.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/system_call.h"
#include "output/heartbeat_file_error.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::output {
namespace {

// Adds the components of `text` to `components`: "." and empty ones vanish,
// ".." takes the last one back (and stays at the root when there is none).
void add_components(std::string_view text, std::vector<std::string_view>& components) {
  while (!text.empty()) {
    size_t end = text.find('/');
    std::string_view component = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
  }
}

std::string current_working_directory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) {
    throw HeartbeatFileError("Cannot resolve the heartbeat file path: " + error.message());
  }
  return directory.string();
}

// The wording of a failed open at set-up, so that a fault found beforehand
// reads as set-up would report it.
HeartbeatFileError cannot_open(const std::string& file, int error) {
  return HeartbeatFileError("Cannot open the heartbeat file " + text::escaped_controls(file) +
                            ": " + std::strerror(error));
}

}  // namespace

std::string absolute_normal_path(std::string_view path, std::string_view working_directory) {
  std::vector<std::string_view> components;
  if (path.empty() || path.front() != '/') add_components(working_directory, components);
  add_components(path, components);
  if (components.empty()) return "/";
  std::string result;
  for (std::string_view component : components) {
    result.push_back('/');
    result.append(component);
  }
  return result;
}

HeartbeatLocation HeartbeatLocation::resolve(std::string_view path) {
  // The system calls would cut the name at the NUL, and every backup name
  // with it: the first rotation would then remove the file itself.
  if (path.find('\0') != std::string_view::npos) {
    throw HeartbeatFileError("The heartbeat file path " + text::quoted_text(path) +
                             " holds a NUL character, which no file name can hold");
  }
  // Only a relative path needs the working directory, which may be gone.
  HeartbeatLocation location;
  location.file =
      absolute_normal_path(path, path.starts_with('/') ? "/" : current_working_directory());
  const size_t slash = location.file.rfind('/');
  const std::string_view name = std::string_view(location.file).substr(slash + 1);
  // "/" has no name, and is a directory: look() says so.
  if (name.empty()) return location;
  if (name.size() > NAME_MAX) throw cannot_open(location.file, ENAMETOOLONG);
  const size_t lock_name_size = kLockPrefix.size() + name.size() + kLockSuffix.size();
  if (lock_name_size > NAME_MAX) {
    throw HeartbeatFileError(
        "The heartbeat file name of " + text::escaped_controls(location.file) + " is " +
        std::to_string(name.size()) + " bytes long: its lock file's name, " +
        std::string(kLockPrefix) + "NAME" + std::string(kLockSuffix) + ", would pass the " +
        std::to_string(NAME_MAX) + " bytes a file name may have, so it may have " +
        std::to_string(NAME_MAX - kLockPrefix.size() - kLockSuffix.size()) + " at most");
  }
  location.lock = location.file.substr(0, slash + 1);
  location.lock.append(kLockPrefix).append(name).append(kLockSuffix);
  return location;
}

HeartbeatLocation::Found HeartbeatLocation::look() const {
  struct stat status = {};
  if (base::retry_on_interrupt([&] { return ::stat(file.c_str(), &status); }) != 0) {
    const int error = errno;
    if (error == ENOENT || error == EACCES) return Found::kNothing;
    throw cannot_open(file, error);
  }
  if (S_ISDIR(status.st_mode)) throw cannot_open(file, EISDIR);
  return S_ISREG(status.st_mode) ? Found::kRegularFile : Found::kOther;
}

}  // namespace metering_heartbeat::output
