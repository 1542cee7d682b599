#include "base/keep_alive_thread.h"

#include <algorithm>
#include <optional>

namespace metering_heartbeat::base {

KeepAliveThread::KeepAliveThread(const ServiceNotifier& notifier) {
  const std::optional<std::chrono::microseconds> interval = notifier.watchdog_interval();
  if (!interval) return;
  // Beyond a day the wait would only risk overflowing the clock's arithmetic
  // (WatchdogSec=1000y); next to nothing it would send without pause.
  const std::chrono::microseconds every = std::clamp<std::chrono::microseconds>(
      *interval / kMessagesPerInterval, std::chrono::milliseconds(1), std::chrono::hours(24));
  thread_ = std::thread([this, notifier, every] { run(notifier, every); });
}

KeepAliveThread::~KeepAliveThread() { stop(); }

void KeepAliveThread::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Waits on the monotonic clock, so that a change of the wall clock never
// delays a message.
void KeepAliveThread::run(ServiceNotifier notifier, std::chrono::microseconds every) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    notifier.watchdog();
    wake_.wait_for(lock, every, [this] { return stopping_; });
  }
}

}  // namespace metering_heartbeat::base
