#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "output/heartbeat_writer.h"

namespace metering_heartbeat::output {

// The named channel for event lines (`heartbeat_logger`): each line goes to
// the heartbeat file and then, after the writer's lock is released, to the
// diagnostics channel.
class HeartbeatLogger {
 public:
  // Opens the heartbeat file (see HeartbeatWriter::open). The
  // diagnostics channel needs no set-up: it exists from the start of the
  // process, on standard error with threshold INFO. Throws HeartbeatFileError.
  static std::shared_ptr<HeartbeatLogger> open(const HeartbeatFileSettings& settings);

  explicit HeartbeatLogger(std::unique_ptr<HeartbeatWriter> writer);

  // Writes `line` to the heartbeat file, then copies it to standard error.
  // Never fails: a line that cannot be written is reported on standard error
  // before the copy. Returns whether the line is in the file, which only the
  // termination heeds, for its exit status.
  bool info(std::string_view line);

  // How many lines have failed to reach the file since it was opened.
  uint64_t failed_lines() const { return failed_lines_; }

  HeartbeatWriter& writer() { return *writer_; }

 private:
  std::unique_ptr<HeartbeatWriter> writer_;
  std::atomic<uint64_t> failed_lines_{0};
};

}  // namespace metering_heartbeat::output
