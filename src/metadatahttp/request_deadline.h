#pragma once

#include <chrono>
#include <functional>

namespace metering_heartbeat::metadatahttp {

// The time one request may still spend waiting: each wait (for the
// connection, for room to send, for data) at most `wait_limit`, and all of
// them together no longer than `whole_limit` from the deadline's creation, so
// that a service dripping its answer just within each wait cannot hold the
// request open for ever.
class RequestDeadline {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is the steady clock's now() unless a test plays a slow service on
  // a clock of its own.
  RequestDeadline(std::chrono::microseconds wait_limit, std::chrono::microseconds whole_limit,
                  Clock clock = &std::chrono::steady_clock::now);

  // How long the next wait may take: the wait limit, or what is left of the
  // whole when that is less; zero once the whole limit has passed.
  std::chrono::microseconds next_wait() const;
  // True once the whole limit has passed.
  bool passed() const;

 private:
  Clock clock_;
  std::chrono::microseconds wait_limit_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace metering_heartbeat::metadatahttp
