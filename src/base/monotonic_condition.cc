/*
 * Blocks and wakes threads through a pthread condition whose clock is set to CLOCK_MONOTONIC at
 * construction. A timed wait turns its deadline into an absolute time on that same clock, so the
 * two must stay in step. Errors that the pthread calls return become std::system_error in the
 * constructor and the waits.
 */
#include "base/monotonic_condition.h"

#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>

namespace metering_heartbeat::base {
namespace {

// steady_clock is CLOCK_MONOTONIC in libstdc++ on Linux: its time since the
// epoch is the timespec the condition's clock compares with.
timespec monotonic_timespec(MonotonicCondition::Clock::time_point deadline) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const nanoseconds since_epoch = duration_cast<nanoseconds>(deadline.time_since_epoch());
  // A negative time would split into a negative tv_nsec, which pthread_cond_timedwait refuses with
  // EINVAL; zero has already passed as well.
  if (since_epoch.count() < 0) return timespec{0, 0};
  const seconds whole = duration_cast<seconds>(since_epoch);
  // With a 32-bit time_t a far deadline would wrap in the cast below, perhaps into the past, so it
  // stops at the largest second.
  if (whole.count() >= std::numeric_limits<time_t>::max()) {
    return timespec{std::numeric_limits<time_t>::max(), 0};
  }
  return timespec{static_cast<time_t>(whole.count()),
                  static_cast<long>((since_epoch - whole).count())};
}

void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

MonotonicCondition::MonotonicCondition() {
  pthread_condattr_t attributes;
  check(pthread_condattr_init(&attributes), "pthread_condattr_init");
  const int clock_set = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (clock_set == 0) {
    check(pthread_cond_init(&condition_, &attributes), "pthread_cond_init");
  }
  pthread_condattr_destroy(&attributes);
  check(clock_set, "pthread_condattr_setclock");
}

MonotonicCondition::~MonotonicCondition() { pthread_cond_destroy(&condition_); }

void MonotonicCondition::notify_one() noexcept { pthread_cond_signal(&condition_); }

void MonotonicCondition::notify_all() noexcept { pthread_cond_broadcast(&condition_); }

void MonotonicCondition::wait(std::unique_lock<std::mutex>& lock) {
  check(pthread_cond_wait(&condition_, lock.mutex()->native_handle()), "pthread_cond_wait");
}

bool MonotonicCondition::wait_until(std::unique_lock<std::mutex>& lock,
                                    Clock::time_point deadline) {
  const timespec until = monotonic_timespec(deadline);
  const int error = pthread_cond_timedwait(&condition_, lock.mutex()->native_handle(), &until);
  if (error != 0 && error != ETIMEDOUT) {
    throw std::system_error(error, std::generic_category(), "pthread_cond_timedwait");
  }
  // The clock decides, not the error: a notification that arrives as the deadline passes still
  // gives false, and wait_for then tests done() once more.
  return Clock::now() < deadline;
}

}  // namespace metering_heartbeat::base
