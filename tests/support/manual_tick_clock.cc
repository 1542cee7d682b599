#include "support/manual_tick_clock.h"

namespace metering_heartbeat::testsupport {

ManualTickClock::TimePoint ManualTickClock::now() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return now_;
}

void ManualTickClock::wait_until(std::unique_lock<std::mutex>& lock, base::MonotonicCondition& wake,
                                 TimePoint deadline) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The clock may have moved since the caller looked at it; an advance
    // after this point finds the sleeper registered and wakes it.
    if (now_ >= deadline) return;
    ++sleeps_;
    last_deadline_ = deadline;
    sleeper_wake_ = &wake;
    sleeper_mutex_ = lock.mutex();
    changed_.notify_all();
  }
  wake.wait(lock);
  std::lock_guard<std::mutex> guard(mutex_);
  sleeper_wake_ = nullptr;
  sleeper_mutex_ = nullptr;
}

void ManualTickClock::advance(std::chrono::nanoseconds step) {
  base::MonotonicCondition* wake = nullptr;
  std::mutex* sleeper_mutex = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += step;
    wake = sleeper_wake_;
    sleeper_mutex = sleeper_mutex_;
  }
  if (wake == nullptr) return;
  // Taking the sleeper's mutex makes sure that it is inside its wait.
  std::lock_guard<std::mutex> guard(*sleeper_mutex);
  wake->notify_all();
}

std::optional<ManualTickClock::TimePoint> ManualTickClock::await_sleep(uint64_t number) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_ >= number; })) {
    return std::nullopt;
  }
  return last_deadline_;
}

uint64_t ManualTickClock::sleeps() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sleeps_;
}

}  // namespace metering_heartbeat::testsupport
