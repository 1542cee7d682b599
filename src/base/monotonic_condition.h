#pragma once

#include <pthread.h>

#include <chrono>
#include <mutex>

namespace metering_heartbeat::base {

// A condition variable for a std::mutex whose timed waits run on the
// monotonic clock, as std::condition_variable's waits on steady_clock do.
// libstdc++ makes those with pthread_cond_clockwait, which glibc has only
// since 2.30; this one sets the clock on the condition itself
// (pthread_condattr_setclock) and waits with pthread_cond_timedwait, which
// glibc 2.28 has too. A change of the wall clock neither moves nor holds a
// deadline.
class MonotonicCondition {
 public:
  using Clock = std::chrono::steady_clock;

  MonotonicCondition();
  MonotonicCondition(const MonotonicCondition&) = delete;
  MonotonicCondition& operator=(const MonotonicCondition&) = delete;
  ~MonotonicCondition();

  void notify_one() noexcept;
  void notify_all() noexcept;

  // Blocks, releasing `lock`, until notified; may return early.
  void wait(std::unique_lock<std::mutex>& lock);

  template <typename Predicate>
  void wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }

  // Blocks, releasing `lock`, until notified or until the monotonic clock
  // reaches `deadline`; may return early. False once the deadline has come.
  bool wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);

  // Waits until `done()` holds or `limit` has passed; returns `done()`.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::duration<Rep, Period> limit,
                Predicate done) {
    const Clock::time_point deadline = deadline_after(limit);
    while (!done()) {
      if (!wait_until(lock, deadline)) return done();
    }
    return true;
  }

 private:
  // Now plus `limit`, held within the clock's range.
  template <typename Rep, typename Period>
  static Clock::time_point deadline_after(std::chrono::duration<Rep, Period> limit) {
    const Clock::time_point now = Clock::now();
    if (limit <= limit.zero()) return now;
    // Compared in floating seconds: in the clock's own integer unit, a limit
    // such as microseconds::max() would overflow before being compared.
    using FloatSeconds = std::chrono::duration<double>;
    if (FloatSeconds(limit) >= FloatSeconds(Clock::time_point::max() - now)) {
      return Clock::time_point::max();
    }
    return now + std::chrono::ceil<Clock::duration>(limit);
  }

  pthread_cond_t condition_;
};

}  // namespace metering_heartbeat::base
