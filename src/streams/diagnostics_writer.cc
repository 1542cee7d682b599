/*
 * Carries messages from the pushing threads to the sink through a queue that a single thread
 * empties. The mutex guards the queue, its counts and the flags, but run releases it around the
 * sink call, so push, flush and report_progress can go on while the sink blocks.
 */
#include "streams/diagnostics_writer.h"

#include <utility>

namespace metering_heartbeat::streams {

DiagnosticsWriter::DiagnosticsWriter(size_t capacity_bytes, Sink sink, std::string stream)
    : capacity_bytes_(capacity_bytes), sink_(std::move(sink)), stream_(std::move(stream)) {}

DiagnosticsWriter::~DiagnosticsWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    message_waiting_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

// The newest message always stays, even one larger than the whole capacity.
void DiagnosticsWriter::push(Level level, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_bytes_ += text.size();
  queue_.push_back(Message{level, std::move(text)});
  // With a capacity of 10 and 4 and 5 bytes waiting, a push of 6 makes 15: both old messages go
  // and dropped_ grows by 2.
  while (queued_bytes_ > capacity_bytes_ && queue_.size() > 1) {
    queued_bytes_ -= queue_.front().text.size();
    queue_.pop_front();
    ++dropped_;
  }
  // Started under the lock, so two first pushes cannot both start a thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  message_waiting_.notify_one();
}

bool DiagnosticsWriter::flush(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!idle()) {
    // Each completion starts the patience afresh: with 1 s, three messages of 0.9 s each are all
    // waited for.
    const uint64_t seen = completed_;
    if (!message_done_.wait_for(lock, patience, [&] { return idle() || completed_ != seen; })) {
      return false;
    }
  }
  return true;
}

void DiagnosticsWriter::report_progress() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++completed_;
  message_done_.notify_all();
}

std::string DiagnosticsWriter::dropped_notice(uint64_t count, std::string_view stream) {
  return std::string(stream) + " was blocked: " + std::to_string(count) +
         (count == 1 ? " message was dropped" : " messages were dropped");
}

void DiagnosticsWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    message_waiting_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // An empty queue gets past the wait only when stopping, so waiting messages still go out
    // first.
    if (queue_.empty()) return;
    const Message message = next_message();
    // Set before unlocking, so that flush does not take an empty queue for finished work.
    in_sink_ = true;
    lock.unlock();
    sink_(message.level, message.text);
    lock.lock();
    in_sink_ = false;
    ++completed_;
    message_done_.notify_all();
  }
}

// Drops happen only while messages wait, so the notice always comes before
// the first message that survived them: where the gap is.
DiagnosticsWriter::Message DiagnosticsWriter::next_message() {
  if (dropped_ > 0) {
    // The queue stays untouched here; the oldest survivor follows on the next round.
    return Message{Level::kWarning, dropped_notice(std::exchange(dropped_, 0), stream_)};
  }
  Message message = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= message.text.size();
  return message;
}

bool DiagnosticsWriter::idle() const { return queue_.empty() && !in_sink_; }

}  // namespace metering_heartbeat::streams
