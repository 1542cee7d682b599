#pragma once

namespace metering_heartbeat::base {

// What the process puts right about the way it was started, first thing,
// before it opens any file: whatever its parent left closed or set, no
// diagnostic lands in the heartbeat file and no reader or limit kills it.
class LaunchConditions {
 public:
  // Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
  // that no file the program opens later becomes its standard input, output
  // or error. Returns false when /dev/null cannot be opened.
  static bool open_closed_standard_descriptors();

  // Ignores SIGPIPE and SIGXFSZ: a write to a pipe whose reader has gone then
  // fails with EPIPE, and one past the file size limit with EFBIG, instead of
  // ending the process.
  static void ignore_write_signals();
};

}  // namespace metering_heartbeat::base
