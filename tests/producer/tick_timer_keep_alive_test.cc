// The keep-alive calls of the tick thread, which feed the service manager's
// watchdog: regular between tasks, and silent while a task does not return.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "producer/tick_timer.h"
#include "service/service_notifier.h"
#include "support/manual_tick_clock.h"

namespace metering_heartbeat::producer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::ManualTickClock;

class TickTimerKeepAliveTest : public ::testing::Test {
 protected:
  // Before the timer, whose keep-alive calls count in it until the timer stops.
  std::atomic<int> calls_{0};
  std::shared_ptr<ManualTickClock> clock_ = std::make_shared<ManualTickClock>();
  TickTimer timer_{clock_};
  const TickClock::TimePoint start_ = clock_->now();

  void keep_alive_every_second() {
    timer_.keep_alive(seconds(1), [this] { ++calls_; });
  }
};

TEST_F(TickTimerKeepAliveTest, ComeAtOnceAndThenEveryIntervalWithNothingArmed) {
  keep_alive_every_second();
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(clock_->await_sleep(static_cast<uint64_t>(n)), start_ + seconds(n)) << "sleep " << n;
    EXPECT_EQ(calls_, n);
    clock_->advance(seconds(1));
  }
}

TEST_F(TickTimerKeepAliveTest, TheThreadWakesForTheNextTickOrKeepAliveWhicheverComesFirst) {
  keep_alive_every_second();
  ASSERT_TRUE(clock_->await_sleep(1));
  std::promise<void> ran;
  ASSERT_TRUE(timer_.arm(2.5, [&] { ran.set_value(); }));
  EXPECT_EQ(clock_->await_sleep(2), start_ + seconds(1));
  clock_->advance(seconds(1));
  EXPECT_EQ(clock_->await_sleep(3), start_ + seconds(2));
  clock_->advance(seconds(1));
  EXPECT_EQ(clock_->await_sleep(4), start_ + milliseconds(2500));
  clock_->advance(milliseconds(500));
  EXPECT_EQ(clock_->await_sleep(5), start_ + seconds(3));
  EXPECT_EQ(ran.get_future().wait_for(seconds(0)), std::future_status::ready);
  EXPECT_EQ(calls_, 3);
}

// A watchdog fed from elsewhere would not notice an emission that hangs.
TEST_F(TickTimerKeepAliveTest, StopWhileATaskDoesNotReturnAndResumeOnceWhenItDoes) {
  keep_alive_every_second();
  ASSERT_TRUE(clock_->await_sleep(1));
  std::promise<void> began;
  std::promise<void> release;
  ASSERT_TRUE(timer_.arm(0.5, [&] {
    began.set_value();
    release.get_future().wait();
  }));
  ASSERT_TRUE(clock_->await_sleep(2));
  clock_->advance(milliseconds(500));
  began.get_future().wait();

  clock_->advance(seconds(10));
  // The calls come from the thread that is inside the task: none can come now.
  EXPECT_EQ(calls_, 1);

  release.set_value();
  EXPECT_EQ(clock_->await_sleep(3), start_ + milliseconds(11500));
  EXPECT_EQ(calls_, 2);
}

// $WATCHDOG_USEC may ask for centuries or for next to nothing, which the
// notifier holds between its ends: at either end the keep-alive comes on time
// and the armed ticks keep their turn.
TEST_F(TickTimerKeepAliveTest, TheNotifiersShortestAndLongestIntervalsLeaveTheTicksTheirTurn) {
  for (const std::chrono::nanoseconds interval :
       {std::chrono::nanoseconds(service::ServiceNotifier::kLongestKeepAlive),
        std::chrono::nanoseconds(service::ServiceNotifier::kShortestKeepAlive)}) {
    auto clock = std::make_shared<ManualTickClock>();
    const TickClock::TimePoint start = clock->now();
    std::atomic<int> calls{0};
    TickTimer timer(clock);
    timer.keep_alive(interval, [&] { ++calls; });
    EXPECT_EQ(clock->await_sleep(1), start + interval) << interval.count();
    EXPECT_EQ(calls, 1) << interval.count();

    std::promise<void> ran;
    ASSERT_TRUE(timer.arm(2 * TickTimer::kLongestDelay.count(), [&] { ran.set_value(); }));
    clock->advance(TickTimer::kLongestDelay);
    EXPECT_EQ(ran.get_future().wait_for(seconds(10)), std::future_status::ready)
        << interval.count();
    timer.stop();
  }
}

TEST_F(TickTimerKeepAliveTest, EndWithStop) {
  keep_alive_every_second();
  ASSERT_TRUE(clock_->await_sleep(1));
  timer_.stop();
  clock_->advance(seconds(5));
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace metering_heartbeat::producer
