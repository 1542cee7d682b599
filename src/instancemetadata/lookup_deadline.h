#pragma once

#include <chrono>
#include <functional>

#include "instancemetadata/lookup_bounds.h"

namespace metering_heartbeat::instancemetadata {

// The time bounds of one request.
struct RequestTime {
  std::chrono::microseconds wait;   // each wait on its own
  std::chrono::microseconds whole;  // all of the request's waits together
};

// The end of one lookup, `bounds.lookup` after the deadline is made, and
// what each request and each pause may still take before it.
class LookupDeadline {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Starts now on `clock`, the steady clock unless a test gives its own.
  explicit LookupDeadline(const LookupBounds& bounds = LookupBounds(), Clock clock = {});

  // True once the lookup's end has come.
  bool passed() const;
  // The next request's bounds: its waits as the bounds say, and the whole of
  // it no longer than `bounds.request` nor past the lookup's end.
  RequestTime next_request() const;
  // The pause after a retryable failure, shortened to the time left.
  std::chrono::microseconds next_pause() const;

  const LookupBounds& bounds() const { return bounds_; }

 private:
  std::chrono::microseconds left() const;

  LookupBounds bounds_;
  Clock clock_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace metering_heartbeat::instancemetadata
