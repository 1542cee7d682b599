/*
 * Fixes one end time at construction and measures each later wait against it afresh.
 */
#include "metadatahttp/request_deadline.h"

#include <algorithm>
#include <utility>

namespace metering_heartbeat::metadatahttp {

// The end is computed through clock_, which must therefore stay declared before end_.
RequestDeadline::RequestDeadline(std::chrono::microseconds wait_limit,
                                 std::chrono::microseconds whole_limit, Clock clock)
    : clock_(std::move(clock)), wait_limit_(wait_limit), end_(clock_() + whole_limit) {}

std::chrono::microseconds RequestDeadline::next_wait() const {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - clock_());
  // With 300 ms left and a wait limit of 1 s this gives 300 ms; past the end, zero.
  return std::clamp(left, std::chrono::microseconds::zero(), wait_limit_);
}

bool RequestDeadline::passed() const { return clock_() >= end_; }

}  // namespace metering_heartbeat::metadatahttp
