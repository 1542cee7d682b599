#pragma once

namespace metering_heartbeat::app {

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

  // Makes the termination signals (base/termination_signals.h; a hang-up
  // ignored at launch, as under nohup, stays ignored) end the process at
  // once, whatever it is doing, until the producer installs its own handlers
  // (producer/termination_signal.h). Their default action would do the same,
  // except as PID 1 of a PID namespace (a container's first process), where
  // the kernel drops every signal left at its default action and the process
  // would run on. So a handler of its own ends it: by the signal itself where
  // the kernel lets it, else with the exit status 128 + the signal's number,
  // which is what a container's runtime reports for a process ended by that
  // signal.
  static void end_at_once_on_termination_signals();

  // Puts the termination signals back to their default action, for a run that
  // only answers a question (--probe). A handler makes a signal non-fatal in
  // the kernel's eyes, and a process waiting in the kernel for a file system
  // (a hard mount whose server stopped answering) is woken by fatal signals
  // alone; at their default action they end it there too.
  static void end_by_default_on_termination_signals();
};

}  // namespace metering_heartbeat::app
