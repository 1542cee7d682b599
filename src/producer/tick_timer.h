#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/monotonic_condition.h"

namespace metering_heartbeat::producer {

// The time source of the tick timer and its way of waiting. The real one is
// the monotonic clock, so that setting the wall clock never stretches or
// shortens a period; tests substitute a clock that they move by hand.
class TickClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TickClock() = default;

  virtual TimePoint now() const = 0;

  // Blocks on `wake`, releasing `lock`, until `deadline` has come or `wake` is
  // notified; may return early. `lock` holds the mutex that guards the
  // waiter's state.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, base::MonotonicCondition& wake,
                          TimePoint deadline) = 0;

  // The monotonic clock of the system.
  static std::shared_ptr<TickClock> steady();
};

// One thread that runs one armed task when its deadline comes. Arming from
// inside the task schedules the next one, so a chain of one-shot ticks needs
// a single thread, which sleeps until the next deadline and wakes for nothing
// else. The thread starts at the first arming.
class TickTimer {
 public:
  using Task = std::function<void()>;

  explicit TickTimer(std::shared_ptr<TickClock> clock);
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;
  ~TickTimer();

  // Runs `task` on the timer's thread once `delay_sec` seconds have passed
  // from now, replacing a task that is armed and not yet begun. `delay_sec`
  // must be positive and finite; delays beyond kLongestDelay wait
  // kLongestDelay. Safe from any thread, the task included. Returns false,
  // arming nothing, once stop() has begun. A task that throws is reported on
  // the diagnostics channel and the timer goes on.
  bool arm(double delay_sec, Task task);

  // Calls `keep_alive` on the timer's thread now and then every `interval` for as long as the
  // timer runs, starting the thread if no task did. `interval` is the notifier's
  // (ServiceNotifier::keep_alive_interval), which is held where the thread neither spins nor
  // overflows the clock. The calls come between tasks only, so a task that never returns stops
  // them: that is what a watchdog fed by them notices. `keep_alive` runs under the timer's lock, so
  // it must be quick and must not use the timer. Without this call the thread wakes for tasks
  // alone. Call once, before stop().
  void keep_alive(std::chrono::nanoseconds interval, std::function<void()> keep_alive);

  // Disarms the timer and waits for a task in progress to return; no task
  // begins afterwards. Must not be called from a task.
  void stop();

  // About a century: keeps every deadline representable on the clock.
  static constexpr std::chrono::seconds kLongestDelay{std::chrono::hours(24 * 365 * 100)};

 private:
  struct Armed {
    TickClock::TimePoint deadline;
    Task task;
  };

  struct KeepAlive {
    TickClock::TimePoint::duration interval;
    std::function<void()> call;
    TickClock::TimePoint next;
  };

  void run();
  void start_thread();
  // The earliest of the armed deadline and the next keep-alive call.
  std::optional<TickClock::TimePoint> next_wake() const;
  void run_armed_task(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<TickClock> clock_;
  std::mutex mutex_;
  base::MonotonicCondition wake_;
  std::optional<Armed> armed_;
  std::optional<KeepAlive> keep_alive_;
  bool stopped_ = false;
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
};

}  // namespace metering_heartbeat::producer
