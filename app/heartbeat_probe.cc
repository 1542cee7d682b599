#include "app/heartbeat_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/configuration_check.h"
#include "base/bounded_child.h"
#include "base/wall_clock.h"
#include "config/configuration.h"
#include "config/text_file.h"
#include "output/heartbeat_file_lock.h"
#include "output/heartbeat_location.h"
#include "settings/configuration_reading.h"
#include "settings/period.h"
#include "text/shortest_decimal.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::app {
namespace {

// Tenths of a second: enough to read, short enough for a probe's event.
std::string seconds_text(double seconds) {
  return text::shortest_decimal(std::round(seconds * 10) / 10) + " s";
}

// What the child process saw of the heartbeat file and its lock.
struct Sighting {
  int file_error = 0;  // errno of stat(2), or 0
  struct stat status = {};
  int lock_error = 0;  // errno of the lock's query, or 0
  bool locked = false;
};

// stat(2) alone: the file is never opened, so a probe can neither create it
// nor hold it open across a rotation. Only system calls: it runs in a child.
Sighting sight(const char* file, const char* lock) {
  Sighting seen;
  if (::stat(file, &seen.status) != 0) {
    seen.file_error = errno;
    return seen;
  }
  seen.lock_error = output::HeartbeatFileLock::is_held(lock, &seen.locked);
  return seen;
}

std::string no_answer_text() {
  return "its file system did not answer in " +
         std::to_string(HeartbeatProbe::FILE_SYSTEM_BOUND_SEC) + " s";
}

// Reads the configuration file through and drops what it read, to learn
// whether its file system answers at all; the reading proper follows in this
// process, from a file system that has just answered. Only system calls: it
// runs in a child. A thread of this process left waiting in the kernel would
// hold up the process's end, and a child is killed and left behind instead.
bool read_through(const char* path) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) return true;
  char buffer[4096];
  size_t total = 0;
  ssize_t count = 0;
  // Past the largest configuration the reading refuses the file anyway.
  while (total <= config::TextFile::kMaxBytes &&
         (count = ::read(file, buffer, sizeof buffer)) > 0) {
    total += static_cast<size_t>(count);
  }
  ::close(file);
  return true;
}

}  // namespace

HeartbeatProbe::Answer HeartbeatProbe::check(const std::string& config_path) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(FILE_SYSTEM_BOUND_SEC);
  const auto left = [&deadline] {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                        std::chrono::steady_clock::now());
  };
  if (!base::BoundedChild::run<bool>(left(), [&] { return read_through(config_path.c_str()); })) {
    return {false, "The configuration file " + text::quoted_text(config_path) +
                       " cannot be read: " + no_answer_text()};
  }
  const config::Configuration configuration = ConfigurationCheck::read_once(config_path);
  const settings::ConfigurationReading reading(configuration);
  const std::string path = reading.heartbeat_path();
  const double period = reading.period().seconds();
  const output::HeartbeatLocation location = output::HeartbeatLocation::resolve(path);
  const std::optional<Sighting> seen = base::BoundedChild::run<Sighting>(
      left(), [&] { return sight(location.file.c_str(), location.lock.c_str()); });
  const double now = base::WallClock::seconds();
  if (!seen) return judge(path, period, std::nullopt, no_answer_text(), now);
  if (seen->file_error != 0) {
    return judge(path, period, std::nullopt, std::strerror(seen->file_error), now);
  }
  // No lock file: no program that takes the lock ever wrote there.
  if (seen->lock_error != 0 && seen->lock_error != ENOENT) {
    return judge(path, period, std::nullopt,
                 "its lock file " + text::quoted_text(location.lock) +
                     " cannot be looked at: " + std::strerror(seen->lock_error),
                 now);
  }
  const struct stat& status = seen->status;
  const FileState file{S_ISREG(status.st_mode), static_cast<long long>(status.st_size),
                       static_cast<double>(status.st_mtim.tv_sec) +
                           static_cast<double>(status.st_mtim.tv_nsec) / 1e9,
                       seen->lock_error == 0 && seen->locked, S_ISDIR(status.st_mode)};
  return judge(path, period, file, "", now);
}

HeartbeatProbe::Answer HeartbeatProbe::judge(const std::string& heartbeat_path, double period,
                                             const std::optional<FileState>& file,
                                             const std::string& error, double now_sec) {
  const std::string shown = text::quoted_text(heartbeat_path);
  if (!file) return {false, "The heartbeat file " + shown + " cannot be looked at: " + error};
  if (file->directory) {
    return {false, "The heartbeat file " + shown + " is a directory: it holds no events"};
  }
  if (!file->regular) {
    return {false,
            "The heartbeat file " + shown + " is not a regular file: its events cannot be dated"};
  }
  if (file->size == 0) return {false, "The heartbeat file " + shown + " holds no event yet"};
  // A clock set back since the write leaves the age below zero: it was recent.
  const double age = std::max(0.0, now_sec - file->modified_sec);
  const std::string written = "the last event reached " + shown + " " + seconds_text(age) + " ago";
  // A fresh file alone could be the last event of a program just ended.
  if (!file->locked) {
    return {false, "The heartbeat has stopped: no program holds the lock of " + shown +
                       " to write it; " + written};
  }
  if (!settings::Period(period).ticks()) {
    return {true, "The heartbeat is alive: " + written + "; Period " +
                      text::shortest_decimal(period) +
                      " makes no period, so only the first event is awaited"};
  }
  const double bound = period + MARGIN_SEC;
  if (age > bound) {
    return {false, "The heartbeat has stopped: " + written + ", later than its Period of " +
                       text::shortest_decimal(period) + " s and " +
                       text::shortest_decimal(MARGIN_SEC) + " s more allow"};
  }
  return {true, "The heartbeat is alive: " + written + " (Period " +
                    text::shortest_decimal(period) + " s)"};
}

}  // namespace metering_heartbeat::app
