#include "base/monotonic_condition.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace metering_heartbeat::base {
namespace {

using std::chrono::milliseconds;

std::chrono::nanoseconds monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The monotonic clock counts from the boot, the wall clock from 1970: a
// deadline of the one read on the other lies decades in the past. A wait that
// sleeps until its monotonic deadline, as read with clock_gettime itself, so
// waits on the monotonic clock, and a change of the wall clock cannot touch it.
TEST(MonotonicConditionTest, ATimedWaitEndsWhenTheMonotonicClockReachesItsDeadline) {
  std::mutex mutex;
  MonotonicCondition condition;
  std::unique_lock<std::mutex> lock(mutex);
  const MonotonicCondition::Clock::time_point deadline =
      MonotonicCondition::Clock::now() + milliseconds(200);
  EXPECT_FALSE(condition.wait_until(lock, deadline));
  EXPECT_GE(monotonic_now(), deadline.time_since_epoch());
  EXPECT_TRUE(lock.owns_lock());
}

TEST(MonotonicConditionTest, ANotifiedWaitEndsBeforeItsDeadlineWithThePredicateTrue) {
  std::mutex mutex;
  MonotonicCondition condition;
  bool done = false;
  std::thread notifier([&] {
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    condition.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  // Longer than any run of the suite: only the notification ends it.
  EXPECT_TRUE(condition.wait_for(lock, std::chrono::hours(24), [&] { return done; }));
  lock.unlock();
  notifier.join();
}

// No limit to add to the clock without overflowing it, and none that is
// already over: the predicate decides alone.
TEST(MonotonicConditionTest, LimitsBeyondTheClockOrAlreadyOverStillWait) {
  std::mutex mutex;
  MonotonicCondition condition;
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_FALSE(condition.wait_for(lock, milliseconds(0), [] { return false; }));
  EXPECT_FALSE(condition.wait_for(lock, milliseconds(-5), [] { return false; }));
  EXPECT_TRUE(condition.wait_for(lock, milliseconds(0), [] { return true; }));
  bool done = false;
  std::thread notifier([&] {
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    condition.notify_one();
  });
  EXPECT_TRUE(condition.wait_for(lock, std::chrono::microseconds::max(), [&] { return done; }));
  lock.unlock();
  notifier.join();
}

}  // namespace
}  // namespace metering_heartbeat::base
