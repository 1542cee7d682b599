#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/text_file.h"

namespace metering_heartbeat::config {

// Why the wait for the configuration file pauses.
enum class WaitPause {
  kFileMissing,       // it could not be opened
  kFileBeingWritten,  // a process still writes it
};

// The time, sleep, chance, output and file states that the wait for the
// configuration file uses; tests put fakes in their place to run a whole
// schedule at once.
struct WaitSeams {
  // Wall-clock time in seconds, with fraction.
  std::function<double()> wall_clock;
  std::function<void(double seconds)> sleep;
  // A whole number of milliseconds drawn uniformly from 0 to 1000.
  std::function<int64_t()> jitter_milliseconds;
  // Writes one line to standard output, flushed at once; on the journal at
  // priority WARNING.
  std::function<void(std::string_view line)> write_line;
  // Writes one line to standard error, at priority WARNING.
  std::function<void(std::string_view line)> write_error_line;
  // The state of the file at a path now.
  std::function<FileState(const std::string& path)> file_state;
  // Told before each pause why the wait pauses, for whoever must know that
  // the program waits (the service manager).
  std::function<void(WaitPause pause)> paused;

  // The real clock (CLOCK_REALTIME), nanosleep, a seeded pseudo-random
  // source, standard output (Console::write_stdout_warning_line), the
  // diagnostics channel, TextFile::state, and nobody told of the pauses.
  static WaitSeams system();
};

// Obtains the configuration file: tries to read it every 5 s until it can be
// opened, telling the operator now and then that it is still missing, and
// never reads it while it is still being written.
class ConfigurationWait {
 public:
  // The pause after every failed attempt; the back-off never stretches it.
  static constexpr double kAttemptPauseSeconds = 5;
  static constexpr int64_t kBackoffFactor = 2;
  static constexpr int64_t kMaxJitterMilliseconds = 1000;
  // A file modified less than this before an attempt (or later than the
  // attempt, by a clock that differs) may still be being written: it is read
  // only once it has stayed unchanged for this long.
  static constexpr double kQuietSeconds = 1;

  // One attempt to read the file: true when it was read; false when it could
  // not be opened, with the reason in `why_not` when it is another than the
  // file not existing.
  using Attempt = std::function<bool(std::string& why_not)>;

  // Calls `try_read` until it returns true. Before each attempt, waits while
  // the file is still being written: while some process holds it open for
  // writing, or, when that cannot be told, until it has stayed unchanged
  // (size, time, inode) for kQuietSeconds if it changed less than that
  // before; "File <path> is still being written, will load it once it is
  // complete..." tells it once per attempt. A file in place for longer is
  // read at once. Each pause is told to `seams.paused` first, with its reason.
  //
  // With `fail_on_config_error` the first failed attempt throws StartupError
  // "<path> not found" instead, with no message and no sleep. Otherwise a
  // failed attempt made strictly after the message deadline writes "File
  // <path> not found, will keep retrying..." and moves the deadline to now
  // plus the back-off (1 s, doubling with each message) plus a jitter; the
  // first attempt always writes it, since the deadline starts as the time
  // the wait begins. A reason why the file cannot be read ("Permission
  // denied") goes to standard error as "Cannot read the configuration file
  // <path>: <reason>" at the first attempt that fails for it, and again only
  // when it changes.
  static void wait(const std::string& path, bool fail_on_config_error, const Attempt& try_read,
                   const WaitSeams& seams);

 private:
  static void _await_stillness(const std::string& path, const WaitSeams& seams);
};

}  // namespace metering_heartbeat::config
