#include "service/keep_alive_thread.h"

#include <optional>

namespace metering_heartbeat::service {

KeepAliveThread::KeepAliveThread(const ServiceNotifier& notifier) {
  const std::optional<std::chrono::microseconds> every = notifier.keep_alive_interval();
  if (!every) return;
  thread_ = std::thread([this, notifier, every = *every] { run(notifier, every); });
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

}  // namespace metering_heartbeat::service
