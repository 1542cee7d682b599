#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "streams/log_level.h"

namespace metering_heartbeat::streams {

// The standard streams. Standard output is written by a thread of its own,
// as the diagnostics channel writes standard error (DiagnosticsWriter), so
// that a reader that stalls never holds up start-up or termination: each
// line goes out as soon as the stream takes it, in the order written, with
// one write(2) loop, so it shows at once in a pipe or a journal.
class Console {
 public:
  // Queues `line` and a line feed for standard output; returns at once.
  static void write_stdout_line(std::string_view line);
  // Queues `line` and a line feed for standard output at WARNING; returns at
  // once. When standard output is the journal that $JOURNAL_STREAM names,
  // every line written there starts with its syslog priority (see
  // journal_lines), so that journald files this one at WARNING and not at the
  // stream's default, INFO.
  static void write_stdout_warning_line(std::string_view line);
  // Queues `text` as it is for standard output; returns at once.
  static void write_stdout(std::string_view text);
  // Writes `text` to standard error at once, on the calling thread.
  static void write_stderr(std::string_view text);
  // Writes all of `text` to `descriptor`, retrying short and interrupted
  // writes; a stream that fails drops the rest. Returns the errno of the
  // failure, 0 when everything was written.
  static int write_fully(int descriptor, std::string_view text);

  // Waits until everything queued for standard output is written, for as
  // long as the stream keeps taking it and at most one second once it takes
  // nothing. Returns why something written to standard output since the
  // start is not there ("No space left on device"); nothing when all is.
  static std::optional<std::string> flush_stdout();

  // `status`, or base::kFailureExitStatus after "metering-heartbeat: write error:
  // REASON" on standard error when standard output did not take everything
  // (flush_stdout): a program whose whole answer is its output must not
  // report success without it, as the core utilities do.
  static int status_after_stdout(int status);
};

}  // namespace metering_heartbeat::streams
