#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "streams/log_level.h"

namespace metering_heartbeat::streams {

// The process's one diagnostics channel: message-only lines on standard error,
// threshold INFO. Messages go out in the order they came, each with a single
// write(2) from the channel's own thread (DiagnosticsWriter), so lines from
// different threads never interleave, and a standard error that blocks never
// holds up the thread that logs: while it blocks, up to kCapacityBytes of
// messages wait, and beyond that the oldest are dropped and counted. When
// standard error is the journal ($JOURNAL_STREAM names it), every line starts
// with its syslog priority: <3> for ERROR, <4> for WARNING, <6> for INFO;
// journald takes the prefix off and files the line at that priority.
class DiagnosticsChannel {
 public:
  static constexpr size_t kCapacityBytes = 2 << 20;
  // How long flush() waits for a standard error that takes nothing.
  static constexpr std::chrono::milliseconds kFlushPatience{1000};

  // Queues `text` to be written with a line feed when `level` is INFO or
  // above; returns without waiting for the write.
  static void write(Level level, std::string_view text);

  // Waits until every message written so far is out, for as long as standard
  // error keeps taking them and at most kFlushPatience once it takes none.
  // The process calls it before it ends.
  static void flush();

  // Replaces standard error as the destination (tests); -1 restores it.
  // What was written before goes to the old destination first. The priority
  // prefix goes with a destination that $JOURNAL_STREAM names.
  static void redirect_for_testing(int file_descriptor);
};

// A named logger writing to the diagnostics channel. The name is kept for
// reading code and reports; the channel shows the message text alone.
class Logger {
 public:
  explicit constexpr Logger(std::string_view name) : name_(name) {}

  std::string_view name() const { return name_; }

  void debug(std::string_view message) const { DiagnosticsChannel::write(Level::kDebug, message); }
  void info(std::string_view message) const { DiagnosticsChannel::write(Level::kInfo, message); }
  void warning(std::string_view message) const {
    DiagnosticsChannel::write(Level::kWarning, message);
  }
  void error(std::string_view message) const { DiagnosticsChannel::write(Level::kError, message); }

  // An ERROR that carries a failure: the message, then the failure's
  // description on the following line(s), all in one write.
  void error(std::string_view message, std::string_view failure_description) const;

 private:
  std::string_view name_;
};

}  // namespace metering_heartbeat::streams
