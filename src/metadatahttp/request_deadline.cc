#include "metadatahttp/request_deadline.h"

#include <algorithm>
#include <utility>

namespace metering_heartbeat::metadatahttp {
namespace {

RequestDeadline::Clock& replacement_clock() {
  static RequestDeadline::Clock clock;
  return clock;
}

}  // namespace

RequestDeadline::RequestDeadline(std::chrono::microseconds wait_limit,
                                 std::chrono::microseconds whole_limit)
    : wait_limit_(wait_limit), end_(now() + whole_limit) {}

std::chrono::microseconds RequestDeadline::next_wait() const {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - now());
  return std::clamp(left, std::chrono::microseconds::zero(), wait_limit_);
}

bool RequestDeadline::passed() const { return now() >= end_; }

void RequestDeadline::use_clock_for_testing(Clock clock) { replacement_clock() = std::move(clock); }

std::chrono::steady_clock::time_point RequestDeadline::now() {
  const Clock& clock = replacement_clock();
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace metering_heartbeat::metadatahttp
