#include "app/heartbeat_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/shortest_decimal.h"
#include "base/startup_error.h"
#include "base/text_quoting.h"
#include "base/wall_clock.h"
#include "config/configuration.h"
#include "producer/metering_heartbeat_producer.h"

namespace metering_heartbeat::app {
namespace {

// Tenths of a second: enough to read, short enough for a probe's event.
std::string seconds_text(double seconds) {
  return base::shortest_decimal(std::round(seconds * 10) / 10) + " s";
}

}  // namespace

HeartbeatProbe::Answer HeartbeatProbe::check(const std::string& config_path) {
  config::Configuration configuration;
  if (!configuration.read(config_path)) throw base::StartupError(config_path + " not found");
  const std::string path = configuration.text_value("Output", "Path");
  // Spelt as start-up reads it, so that a fault reads the same.
  const double period = configuration.decimal_value("Output", "period");
  // stat(2) alone: the file is never opened, so a probe can neither create it
  // nor hold it open across a rotation.
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0) {
    return judge(path, period, std::nullopt, std::strerror(errno), base::WallClock::seconds());
  }
  const FileState file{S_ISREG(status.st_mode), static_cast<long long>(status.st_size),
                       static_cast<double>(status.st_mtim.tv_sec) +
                           static_cast<double>(status.st_mtim.tv_nsec) / 1e9};
  return judge(path, period, file, "", base::WallClock::seconds());
}

HeartbeatProbe::Answer HeartbeatProbe::judge(const std::string& heartbeat_path, double period,
                                             const std::optional<FileState>& file,
                                             const std::string& error, double now_sec) {
  const std::string shown = base::quoted_text(heartbeat_path);
  if (!file) return {false, "The heartbeat file " + shown + " cannot be looked at: " + error};
  if (!file->regular) {
    return {false,
            "The heartbeat file " + shown + " is not a regular file: its events cannot be dated"};
  }
  if (file->size == 0) return {false, "The heartbeat file " + shown + " holds no event yet"};
  // A clock set back since the write leaves the age below zero: it was recent.
  const double age = std::max(0.0, now_sec - file->modified_sec);
  const std::string written = "the last event reached " + shown + " " + seconds_text(age) + " ago";
  const bool ticks =
      std::isfinite(period) && period >= producer::MeteringHeartbeatProducer::SHORTEST_PERIOD_SEC;
  if (!ticks) {
    return {true, "The heartbeat is alive: " + written + "; Period " +
                      base::shortest_decimal(period) +
                      " makes no period, so only the first event is awaited"};
  }
  const double bound = period + MARGIN_SEC;
  if (age > bound) {
    return {false, "The heartbeat has stopped: " + written + ", later than its Period of " +
                       base::shortest_decimal(period) + " s and " +
                       base::shortest_decimal(MARGIN_SEC) + " s more allow"};
  }
  return {true, "The heartbeat is alive: " + written + " (Period " +
                    base::shortest_decimal(period) + " s)"};
}

}  // namespace metering_heartbeat::app
