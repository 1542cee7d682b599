/*
 * Bounds a request by a limit for each wait and a fixed end for the whole, which is set at
 * construction. Tests can replace the clock and the limits through process-wide values; limits are
 * read only when a deadline is made, the clock at each call.
 */
#include "instancemetadata/request_deadline.h"

#include <algorithm>
#include <utility>

namespace instancemetadata {
namespace {

RequestDeadline::Clock& replacement_clock() {
  static RequestDeadline::Clock clock;
  return clock;
}

struct Limits {
  std::chrono::microseconds wait{0};
  std::chrono::microseconds whole{0};
};

Limits& replacement_limits() {
  static Limits limits;
  return limits;
}

// A zero or negative replacement means none is set, so the caller's limit stays.
std::chrono::microseconds replaced(std::chrono::microseconds limit,
                                   std::chrono::microseconds replacement) {
  return replacement > std::chrono::microseconds::zero() ? replacement : limit;
}

}  // namespace

RequestDeadline::RequestDeadline(std::chrono::microseconds wait_limit,
                                 std::chrono::microseconds whole_limit)
    : wait_limit_(replaced(wait_limit, replacement_limits().wait)),
      end_(now() + replaced(whole_limit, replacement_limits().whole)) {}

std::chrono::microseconds RequestDeadline::next_wait() const {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - now());
  // With a wait limit of 5 s, 8 s left give 5 s, 2 s left give 2 s, and a passed end gives zero
  // instead of a negative wait.
  return std::clamp(left, std::chrono::microseconds::zero(), wait_limit_);
}

bool RequestDeadline::passed() const { return now() >= end_; }

void RequestDeadline::use_clock_for_testing(Clock clock) { replacement_clock() = std::move(clock); }

void RequestDeadline::use_limits_for_testing(std::chrono::microseconds wait_limit,
                                             std::chrono::microseconds whole_limit) {
  replacement_limits() = Limits{wait_limit, whole_limit};
}

std::chrono::steady_clock::time_point RequestDeadline::now() {
  const Clock& clock = replacement_clock();
  // An empty Clock converts to false and selects the steady clock.
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace instancemetadata
