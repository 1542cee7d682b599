#include "producer/tick_timer.h"

#include <exception>
#include <string>
#include <utility>

#include "base/diagnostics.h"

namespace heartbeat {
namespace {

class SteadyTickClock : public TickClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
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
    DiagnosticsChannel::write(Level::kError,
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
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  } else {
    wake_.notify_all();
  }
  return true;
}

void TickTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    armed_.reset();
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void TickTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    if (!armed_) {
      wake_.wait(lock);
    } else if (clock_->now() < armed_->deadline) {
      clock_->wait_until(lock, wake_, armed_->deadline);
    } else {
      // The task runs unlocked so that it can arm its successor.
      Task task = std::move(armed_->task);
      armed_.reset();
      lock.unlock();
      run_reporting_failure(task);
      lock.lock();
    }
  }
}

}  // namespace heartbeat
