#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "producer/tick_timer.h"

namespace metering_heartbeat::testsupport {

// A tick clock that moves only when the test says so. It records every sleep
// of the timer thread, so a test can wait until the thread has gone back to
// sleep (and so finished what it was doing) and see which deadline it chose.
class ManualTickClock : public metering_heartbeat::producer::TickClock {
 public:
  TimePoint now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, base::MonotonicCondition& wake,
                  TimePoint deadline) override;

  // Moves the clock forward and wakes a sleeping timer thread.
  void advance(std::chrono::nanoseconds step);

  // Waits (a few seconds of real time at most) until the timer thread has
  // begun its `number`-th sleep, counted from 1, and returns that sleep's
  // deadline; nothing when it does not come.
  std::optional<TimePoint> await_sleep(uint64_t number);

  // Sleeps begun so far.
  uint64_t sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1000);
  uint64_t sleeps_ = 0;
  std::optional<TimePoint> last_deadline_;
  base::MonotonicCondition* sleeper_wake_ = nullptr;
  std::mutex* sleeper_mutex_ = nullptr;
};

}  // namespace metering_heartbeat::testsupport
