// The time each wait of a request may take, on a clock the test moves.
#include "metadatahttp/request_deadline.h"

#include <gtest/gtest.h>

#include <chrono>

namespace metering_heartbeat::metadatahttp {
namespace {

using std::chrono::milliseconds;

// Time is the member now_: the deadline reads it through a lambda, so a test moves the clock by
// assigning to it and nothing sleeps.
class RequestDeadlineTest : public testing::Test {
 protected:
  RequestDeadline deadline(milliseconds wait_limit, milliseconds whole_limit) {
    // Captures the fixture, not the time, so a later change of now_ reaches a deadline already
    // made; the deadline must not outlive the fixture.
    return RequestDeadline(wait_limit, whole_limit, [this] { return now_; });
  }

  std::chrono::steady_clock::time_point now_{};
};

TEST_F(RequestDeadlineTest, EachWaitAtMostTheWaitLimitUntilTheWholeIsNearlyUsed) {
  const RequestDeadline request = deadline(milliseconds(100), milliseconds(2000));
  struct Step {
    milliseconds elapsed;
    milliseconds next_wait;
    bool passed;
  };
  // The wait is the smaller of the wait limit and what is left: both are 100 at 1900 ms, then 50
  // is left at 1950. At 5000 it is 0, not -3000.
  const Step steps[] = {
      {milliseconds(0), milliseconds(100), false},
      {milliseconds(1899), milliseconds(100), false},
      {milliseconds(1900), milliseconds(100), false},
      {milliseconds(1950), milliseconds(50), false},
      {milliseconds(1999), milliseconds(1), false},
      {milliseconds(2000), milliseconds(0), true},
      {milliseconds(5000), milliseconds(0), true},
  };
  auto start = now_;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.elapsed.count());
    now_ = start + step.elapsed;
    EXPECT_EQ(request.next_wait(), step.next_wait);
    EXPECT_EQ(request.passed(), step.passed);
  }
}

TEST_F(RequestDeadlineTest, CountsFromItsCreation) {
  // Moved before the deadline exists: counted from the clock's zero, 10000 ms would already be
  // past the limit of 2000.
  now_ += milliseconds(10000);
  const RequestDeadline request = deadline(milliseconds(100), milliseconds(2000));

  now_ += milliseconds(1990);

  EXPECT_EQ(request.next_wait(), milliseconds(10));
  EXPECT_FALSE(request.passed());
}

}  // namespace
}  // namespace metering_heartbeat::metadatahttp
