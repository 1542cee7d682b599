#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "base/monotonic_condition.h"
#include "service/service_notifier.h"

namespace metering_heartbeat::service {

// Sends the watchdog's keep-alive message from a thread of its own, now and
// then every ServiceNotifier::keep_alive_interval, until stopped. Start-up uses it
// while it waits for the configuration file and looks up the identity: steps
// that may outlast the interval without being stuck, and during which the
// service may already be ready. Does nothing when the service manager watches
// nothing.
class KeepAliveThread {
 public:
  explicit KeepAliveThread(const ServiceNotifier& notifier);
  KeepAliveThread(const KeepAliveThread&) = delete;
  KeepAliveThread& operator=(const KeepAliveThread&) = delete;
  ~KeepAliveThread();

  // Ends the messages and joins the thread; nothing is sent once it returns.
  // Calling it again does nothing.
  void stop();

 private:
  void run(ServiceNotifier notifier, std::chrono::microseconds every);

  std::mutex mutex_;
  base::MonotonicCondition wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace metering_heartbeat::service
