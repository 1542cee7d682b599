/*
 * Blocks until the caller's try_read succeeds, pausing between attempts and reporting now and then
 * that the file is not there. Clock, sleep, jitter and output all come through WaitSeams, with the
 * real ones supplied by system().
 */
#include "heartbeat/configuration_wait.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <random>

#include "heartbeat/console.h"
#include "heartbeat/startup_error.h"

namespace heartbeat {
namespace {

double realtime_seconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sleeps the whole time even when a handled signal interrupts it.
void sleep_seconds(double seconds) {
  struct timespec remaining;
  remaining.tv_sec = static_cast<time_t>(seconds);
  remaining.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  // The time left is written back into the same struct, so a repeated call sleeps only the rest.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

WaitSeams WaitSeams::system() {
  // Held by pointer so that copies of the function draw from one sequence instead of each
  // repeating it.
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  return {
      realtime_seconds,
      sleep_seconds,
      [generator] {
        return std::uniform_int_distribution<int64_t>(
            0, ConfigurationWait::kMaxJitterMilliseconds)(*generator);
      },
      Console::write_stdout_line,
  };
}

void ConfigurationWait::wait(const std::string& path, bool fail_on_config_error,
                             const std::function<bool()>& try_read, const WaitSeams& seams) {
  int64_t minimum_backoff_time = 1;
  double delay = seams.wall_clock();
  while (!try_read()) {
    if (fail_on_config_error) throw StartupError(path + " not found");
    const double now = seams.wall_clock();
    // The growing delay spaces out the messages only; attempts keep their fixed pause. After the
    // first message the next waits at least 1 second plus jitter, and later gaps grow by
    // kBackoffFactor.
    if (now > delay) {
      const double jitter = static_cast<double>(seams.jitter_milliseconds()) / 1000.0;
      delay = now + static_cast<double>(minimum_backoff_time) + jitter;
      minimum_backoff_time *= kBackoffFactor;
      seams.write_line("File " + path + " not found, will keep retrying...");
    }
    seams.sleep(kAttemptPauseSeconds);
  }
}

}  // namespace heartbeat
