#include "config/configuration_wait.h"

#include <memory>
#include <random>

#include "base/startup_error.h"
#include "base/wall_clock.h"
#include "streams/console.h"
#include "streams/diagnostics.h"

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
      streams::Console::write_stdout_warning_line,
      [](std::string_view line) {
        streams::DiagnosticsChannel::write(streams::Level::kWarning, line);
      },
      TextFile::state,
      [](WaitPause) {},
  };
}

void ConfigurationWait::wait(const std::string& path, bool fail_on_config_error,
                             const Attempt& try_read, const WaitSeams& seams) {
  int64_t minimum_backoff_time = 1;
  double delay = seams.wall_clock();
  std::string told_reason;
  for (;;) {
    _await_stillness(path, seams);
    std::string reason;
    if (try_read(reason)) return;
    if (!reason.empty() && reason != told_reason) {
      seams.write_error_line("Cannot read the configuration file " + path + ": " + reason);
    }
    told_reason = reason;
    if (fail_on_config_error) throw base::StartupError(path + " not found");
    const double now = seams.wall_clock();
    if (now > delay) {
      const double jitter = static_cast<double>(seams.jitter_milliseconds()) / 1000.0;
      delay = now + static_cast<double>(minimum_backoff_time) + jitter;
      minimum_backoff_time *= kBackoffFactor;
      seams.write_line("File " + path + " not found, will keep retrying...");
    }
    seams.paused(WaitPause::kFileMissing);
    seams.sleep(kAttemptPauseSeconds);
  }
}

// A writer that holds the file open (a slow copy, `cat > file`) is seen as
// such. Where that cannot be told, a file still changing is: a file that
// changed less than kQuietSeconds ago is watched until it stays unchanged
// for that long, by the program's own clock, so that a file time in the
// future delays it no longer than that.
void ConfigurationWait::_await_stillness(const std::string& path, const WaitSeams& seams) {
  FileState state = seams.file_state(path);
  if (!state.stamp) return;
  bool quiet_long_enough = seams.wall_clock() - state.stamp->modified >= kQuietSeconds;
  bool told = false;
  while (state.stamp && (state.open_for_writing.value_or(!quiet_long_enough))) {
    if (!told) {
      seams.write_line("File " + path +
                       " is still being written, will load it once it is complete...");
      told = true;
    }
    seams.paused(WaitPause::kFileBeingWritten);
    seams.sleep(kQuietSeconds);
    FileState next = seams.file_state(path);
    quiet_long_enough = next.stamp == state.stamp;
    state = std::move(next);
  }
}

}  // namespace metering_heartbeat::config
