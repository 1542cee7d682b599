#pragma once

#include <string_view>

namespace heartbeat {

enum class Level { kDebug, kInfo, kWarning, kError };

// The process's one diagnostics channel: message-only lines on standard error,
// threshold INFO. Each message goes out with a single write(2) under the
// channel's lock, so lines from different threads never interleave, and
// nothing is buffered in the process.
class DiagnosticsChannel {
 public:
  // Writes `text` and a line feed when `level` is INFO or above.
  static void write(Level level, std::string_view text);

  // Replaces standard error as the destination (tests); -1 restores it.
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

}  // namespace heartbeat
