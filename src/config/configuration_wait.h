#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace metering_heartbeat::config {

// The time, sleep, chance and output that the wait for the configuration file
// uses; tests put fakes in their place to run a whole schedule at once.
struct WaitSeams {
  // Wall-clock time in seconds, with fraction.
  std::function<double()> wall_clock;
  std::function<void(double seconds)> sleep;
  // A whole number of milliseconds drawn uniformly from 0 to 1000.
  std::function<int64_t()> jitter_milliseconds;
  // Writes one line to standard output, flushed at once; on the journal at
  // priority WARNING.
  std::function<void(std::string_view line)> write_line;

  // The real clock (CLOCK_REALTIME), nanosleep, a seeded pseudo-random
  // source and standard output (Console::write_stdout_warning_line).
  static WaitSeams system();
};

// Obtains the configuration file: tries to read it every 5 s until it can be
// opened, telling the operator now and then that it is still missing.
class ConfigurationWait {
 public:
  // The pause after every failed attempt; the back-off never stretches it.
  static constexpr double kAttemptPauseSeconds = 5;
  static constexpr int64_t kBackoffFactor = 2;
  static constexpr int64_t kMaxJitterMilliseconds = 1000;

  // Calls `try_read` until it returns true. With `fail_on_config_error` the
  // first failed attempt throws StartupError "<path> not found" instead, with
  // no message and no sleep. Otherwise a failed attempt made strictly after
  // the message deadline writes "File <path> not found, will keep
  // retrying..." and moves the deadline to now plus the back-off (1 s,
  // doubling with each message) plus a jitter; the first attempt always
  // writes it, since the deadline starts as the time the wait begins.
  static void wait(const std::string& path, bool fail_on_config_error,
                   const std::function<bool()>& try_read, const WaitSeams& seams);
};

}  // namespace metering_heartbeat::config
