#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/monotonic_condition.h"
#include "streams/log_level.h"

namespace metering_heartbeat::streams {

// Takes messages from any thread and hands them, in the order they came, to
// a sink on a thread of its own, so that a sink that blocks (a standard error
// that nobody reads) never holds up the thread that logs. Messages wait in a
// queue of at most `capacity_bytes` of text; a message that does not fit
// pushes out the oldest waiting ones. Once the sink takes messages again, it
// is first given one WARNING that says how many were dropped.
//
//   DiagnosticsWriter writer(1 << 20, [](Level, std::string_view text) { ... });
//   writer.push(Level::kInfo, "message");  // returns at once
//   writer.flush(std::chrono::seconds(1));
class DiagnosticsWriter {
 public:
  // Writes one message, its text without a line feed; may block for as long
  // as it likes. Called on the writer's thread only.
  using Sink = std::function<void(Level level, std::string_view text)>;

  // `stream` names the sink's stream in the notice of dropped messages.
  DiagnosticsWriter(size_t capacity_bytes, Sink sink, std::string stream = "Standard error");
  DiagnosticsWriter(const DiagnosticsWriter&) = delete;
  DiagnosticsWriter& operator=(const DiagnosticsWriter&) = delete;
  // Hands every waiting message to the sink, then stops the thread.
  ~DiagnosticsWriter();

  // Queues a message and returns without waiting for the sink. The thread
  // starts with the first message.
  void push(Level level, std::string text);

  // Waits until every message pushed so far has been through the sink, for
  // as long as the sink keeps making progress: gives up, returning false,
  // once it has finished no message and reported no progress for `patience`.
  bool flush(std::chrono::milliseconds patience);

  // Called by the sink, on the writer's thread, after each part of a long
  // message it has written: a stream that takes a large message slowly but
  // steadily is not one that takes nothing.
  void report_progress();

  // The WARNING that stands for `count` dropped messages.
  static std::string dropped_notice(uint64_t count, std::string_view stream = "Standard error");

 private:
  struct Message {
    Level level;
    std::string text;
  };

  void run();
  Message next_message();
  bool idle() const;

  const size_t capacity_bytes_;
  const Sink sink_;
  const std::string stream_;

  std::mutex mutex_;
  base::MonotonicCondition message_waiting_;
  base::MonotonicCondition message_done_;
  std::deque<Message> queue_;
  size_t queued_bytes_ = 0;
  uint64_t dropped_ = 0;  // since the last notice
  // Messages through the sink, the notices included, and the parts of them
  // the sink reported.
  uint64_t completed_ = 0;
  bool in_sink_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace metering_heartbeat::streams
