#include "producer/tick_timer.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "streams/diagnostics.h"

namespace metering_heartbeat::producer {
namespace {

class SteadyTickClock : public TickClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  void wait_until(std::unique_lock<std::mutex>& lock, base::MonotonicCondition& wake,
                  TimePoint deadline) override {
    wake.wait_until(lock, deadline);
  }
};

// An exception that left the thread would end the process; a failed task is
// reported instead, and the task that it armed before failing still runs.
void run_reporting_failure(const TickTimer::Task& task) {
  try {
    task();
  } catch (const std::exception& failure) {
    streams::DiagnosticsChannel::write(streams::Level::kError,
                                       std::string("A heartbeat tick failed: ") + failure.what());
  }
}

TickClock::TimePoint::duration delay_from_seconds(double delay_sec) {
  std::chrono::duration<double> delay(delay_sec);
  if (delay >= TickTimer::kLongestDelay) return TickTimer::kLongestDelay;
  return std::chrono::duration_cast<TickClock::TimePoint::duration>(delay);
}

}  // namespace

std::shared_ptr<TickClock> TickClock::steady() { return std::make_shared<SteadyTickClock>(); }

TickTimer::TickTimer(std::shared_ptr<TickClock> clock) : clock_(std::move(clock)) {}

TickTimer::~TickTimer() { stop(); }

bool TickTimer::arm(double delay_sec, Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  armed_ = Armed{clock_->now() + delay_from_seconds(delay_sec), std::move(task)};
  start_thread();
  return true;
}

void TickTimer::keep_alive(std::chrono::nanoseconds interval, std::function<void()> keep_alive) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  keep_alive_ = KeepAlive{interval, std::move(keep_alive), clock_->now()};
  start_thread();
}

void TickTimer::start_thread() {
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  } else {
    wake_.notify_all();
  }
}

void TickTimer::stop() {
  // Seen by the thread on its next pass even if it never let go of the lock.
  stop_requested_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    armed_.reset();
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

std::optional<TickClock::TimePoint> TickTimer::next_wake() const {
  if (!keep_alive_) return armed_ ? std::optional(armed_->deadline) : std::nullopt;
  if (!armed_) return keep_alive_->next;
  return std::min(armed_->deadline, keep_alive_->next);
}

void TickTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_ && !stop_requested_) {
    const std::optional<TickClock::TimePoint> wake_at = next_wake();
    const TickClock::TimePoint now = wake_at ? clock_->now() : TickClock::TimePoint{};
    if (!wake_at) {
      wake_.wait(lock);
    } else if (now < *wake_at) {
      clock_->wait_until(lock, wake_, *wake_at);
    } else if (keep_alive_ && keep_alive_->next == *wake_at) {
      // Whichever is due first goes first, so that neither a keep-alive that
      // is always due nor a task that is always due keeps the other waiting.
      keep_alive_->call();
      // From after the call, so that a call slower than the interval still
      // leaves a pause in which the thread lets go of the lock.
      keep_alive_->next = clock_->now() + keep_alive_->interval;
    } else {
      run_armed_task(lock);
    }
  }
}

// The task runs unlocked so that it can arm its successor.
void TickTimer::run_armed_task(std::unique_lock<std::mutex>& lock) {
  Task task = std::move(armed_->task);
  armed_.reset();
  lock.unlock();
  run_reporting_failure(task);
  lock.lock();
}

}  // namespace metering_heartbeat::producer
