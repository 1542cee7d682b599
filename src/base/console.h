#pragma once

#include <string_view>

#include "base/log_level.h"

namespace heartbeat {

// Unbuffered writes to the standard streams: each call is one write(2) loop,
// so a line is out the moment the call returns, whether the stream is a
// terminal, a pipe or a journal, and a signal that ends the process loses
// nothing already written.
class Console {
 public:
  // Writes `line` and a line feed to standard output.
  static void write_stdout_line(std::string_view line);
  // Writes `line` and a line feed to `descriptor`, starting with the syslog
  // priority of `level` when the descriptor is the journal that
  // $JOURNAL_STREAM names (see journal_lines), so that journald files it at
  // that priority and not at the stream's default, INFO.
  static void write_line(int descriptor, Level level, std::string_view line);
  // Writes `text` as it is to standard output or standard error.
  static void write_stdout(std::string_view text);
  static void write_stderr(std::string_view text);
  // Writes all of `text` to `descriptor`, retrying short and interrupted
  // writes; a stream that fails drops the rest, having nowhere to report it.
  static void write_fully(int descriptor, std::string_view text);
};

}  // namespace heartbeat
