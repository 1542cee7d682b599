#include "config/configuration_wait.h"

#include <memory>
#include <random>

#include "base/console.h"
#include "base/startup_error.h"
#include "base/wall_clock.h"

namespace metering_heartbeat::config {
WaitSeams WaitSeams::system() {
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  return {
      base::WallClock::seconds,
      base::WallClock::sleep,
      [generator] {
        return std::uniform_int_distribution<int64_t>(
            0, ConfigurationWait::kMaxJitterMilliseconds)(*generator);
      },
      // A WARNING, so that `journalctl -p warning` shows what the service awaits.
      base::Console::write_stdout_warning_line,
  };
}

void ConfigurationWait::wait(const std::string& path, bool fail_on_config_error,
                             const std::function<bool()>& try_read, const WaitSeams& seams) {
  int64_t minimum_backoff_time = 1;
  double delay = seams.wall_clock();
  while (!try_read()) {
    if (fail_on_config_error) throw base::StartupError(path + " not found");
    const double now = seams.wall_clock();
    if (now > delay) {
      const double jitter = static_cast<double>(seams.jitter_milliseconds()) / 1000.0;
      delay = now + static_cast<double>(minimum_backoff_time) + jitter;
      minimum_backoff_time *= kBackoffFactor;
      seams.write_line("File " + path + " not found, will keep retrying...");
    }
    seams.sleep(kAttemptPauseSeconds);
  }
}

}  // namespace metering_heartbeat::config
