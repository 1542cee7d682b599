/*
 * Runs a TickTimer on a clock that moves when the test advances it, so that deadlines of seconds
 * are checked without waiting for them. Waiting for the timer thread's n-th sleep gives the
 * deadline it sleeps towards and also shows that the thread has dealt with whatever woke it
 * before. Tasks report back through promises and atomics, since they run on the timer's thread.
 */
#include "producer/tick_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include "support/captured_diagnostics.h"
#include "support/manual_tick_clock.h"

namespace metering_heartbeat::producer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::ManualTickClock;

class TickTimerTest : public ::testing::Test {
 protected:
  // Declared before the timer and the start time, which are both initialised from it.
  std::shared_ptr<ManualTickClock> clock_ = std::make_shared<ManualTickClock>();
  TickTimer timer_{clock_};
  const TickClock::TimePoint start_ = clock_->now();
};

TEST_F(TickTimerTest, RunsTheTaskWhenItsDeadlineComesAndNotBefore) {
  std::promise<TickClock::TimePoint> ran;
  ASSERT_TRUE(timer_.arm(2.0, [&] { ran.set_value(clock_->now()); }));
  EXPECT_EQ(clock_->await_sleep(1), start_ + seconds(2));

  clock_->advance(milliseconds(1999));
  // The thread woke, found the deadline still ahead and went back to sleep.
  EXPECT_EQ(clock_->await_sleep(2), start_ + seconds(2));
  auto fired = ran.get_future();
  // No real wait is needed: the second sleep has been seen, so the thread is already past its
  // early wake-up.
  EXPECT_EQ(fired.wait_for(seconds(0)), std::future_status::timeout);

  clock_->advance(milliseconds(1));
  ASSERT_EQ(fired.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(fired.get(), start_ + seconds(2));
}

TEST_F(TickTimerTest, ATaskThatArmsItsSuccessorSleepsOnceUntilEachNextDeadline) {
  // Captures itself by reference, so that each run can arm the same function again.
  std::function<void()> tick = [&] { timer_.arm(0.25, tick); };
  ASSERT_TRUE(timer_.arm(0.25, tick));
  for (uint64_t n = 1; n <= 4; ++n) {
    // One sleep per tick, and it lasts until the next deadline: no wake-ups between ticks.
    EXPECT_EQ(clock_->await_sleep(n), start_ + milliseconds(250) * n) << "sleep " << n;
    clock_->advance(milliseconds(250));
  }
  // The armed task refers to `tick`, which goes before the fixture's timer would stop.
  timer_.stop();
}

TEST_F(TickTimerTest, ATaskThatThrowsIsReportedAndTheTaskItArmedStillRuns) {
  testsupport::CapturedDiagnostics diagnostics;
  std::promise<void> successor_ran;
  ASSERT_TRUE(timer_.arm(1.0, [&] {
    // Armed before the throw, so its run a second later shows that the exception ended neither the
    // thread nor the new deadline.
    timer_.arm(1.0, [&] { successor_ran.set_value(); });
    throw std::runtime_error("getrandom: Function not implemented");
  }));
  ASSERT_TRUE(clock_->await_sleep(1));
  clock_->advance(seconds(1));
  ASSERT_TRUE(clock_->await_sleep(2));
  clock_->advance(seconds(1));
  auto ran = successor_ran.get_future();
  ASSERT_EQ(ran.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(diagnostics.text(), "A heartbeat tick failed: getrandom: Function not implemented\n");
}

TEST_F(TickTimerTest, DelaysBeyondTheLongestWaitTheLongestInsteadOfOverflowing) {
  // A signed 64-bit count of nanoseconds ends near 9.2e9 seconds, so 1e300 has to be cut before it
  // is converted.
  ASSERT_TRUE(timer_.arm(1e300, [] {}));
  EXPECT_EQ(clock_->await_sleep(1), start_ + TickTimer::kLongestDelay);
}

TEST_F(TickTimerTest, StopDisarmsAndRefusesFurtherArming) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(timer_.arm(1.0, [&] { ran = true; }));
  ASSERT_TRUE(clock_->await_sleep(1));
  timer_.stop();
  clock_->advance(seconds(5));
  EXPECT_FALSE(timer_.arm(1.0, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(TickTimerTest, StopWaitsForATaskInProgress) {
  std::promise<void> task_began;
  std::promise<void> release_task;
  std::atomic<bool> task_finished{false};
  ASSERT_TRUE(timer_.arm(1.0, [&] {
    task_began.set_value();
    release_task.get_future().wait();
    task_finished = true;
  }));
  clock_->advance(seconds(1));
  task_began.get_future().wait();

  // Stored right after stop() returns: it stays false if stop() came back while the task was still
  // running.
  std::atomic<bool> finished_when_stop_returned{false};
  // On a thread of its own, because stop() blocks until the task ends and the task waits for the
  // release that this thread gives.
  std::thread stopper([&] {
    timer_.stop();
    finished_when_stop_returned = task_finished.load();
  });
  release_task.set_value();
  stopper.join();
  EXPECT_TRUE(finished_when_stop_returned);
}

}  // namespace
}  // namespace metering_heartbeat::producer
