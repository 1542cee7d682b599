/*
 * Fixes the end of a lookup once and measures the time left against it. The public methods read
 * the clock anew through left(), so what they allow shrinks as the lookup goes on.
 */
#include "instancemetadata/lookup_deadline.h"

#include <algorithm>
#include <utility>

namespace metering_heartbeat::instancemetadata {

LookupDeadline::LookupDeadline(const LookupBounds& bounds, Clock clock)
    : bounds_(bounds),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      end_(clock_() + bounds.lookup) {}

bool LookupDeadline::passed() const { return left() == std::chrono::microseconds::zero(); }

RequestTime LookupDeadline::next_request() const {
  return {bounds_.wait, std::min(bounds_.request, left())};
}

std::chrono::microseconds LookupDeadline::next_pause() const {
  return std::min(bounds_.retry_interval, left());
}

// Never negative: 69 s into a 70 s lookup, next_pause() gives min(2 s, 1 s) = 1 s.
std::chrono::microseconds LookupDeadline::left() const {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - clock_());
  return std::max(left, std::chrono::microseconds::zero());
}

}  // namespace metering_heartbeat::instancemetadata
