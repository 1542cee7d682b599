#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace metering_heartbeat::service {

// Tells the service manager how the service is doing, through the datagram
// socket it names in $NOTIFY_SOCKET: one datagram of "KEY=VALUE" lines per
// message, sent to a path ("/run/systemd/notify") or an abstract address
// ("@name"). Without that variable every operation does nothing, so the
// program behaves the same outside a service manager.
//
// Each message opens its own socket, so any thread may send at any time; a
// message that cannot be delivered at once is dropped, never waited for.
class ServiceNotifier {
 public:
  // A notifier that sends nothing.
  ServiceNotifier() = default;
  // Sends to `socket_address` (empty: nothing is sent); asks for a
  // keep-alive message every `watchdog_interval` when given.
  ServiceNotifier(std::string socket_address,
                  std::optional<std::chrono::microseconds> watchdog_interval);

  // From $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID.
  static ServiceNotifier from_environment();

  // The keep-alive interval that $WATCHDOG_USEC asks for, when it is a
  // positive number and $WATCHDOG_PID, if set, names `own_pid`: the manager
  // sets both for the process it started, and a process that inherits them
  // from another is not the one being watched.
  static std::optional<std::chrono::microseconds> watchdog_interval_from(const char* watchdog_usec,
                                                                         const char* watchdog_pid,
                                                                         pid_t own_pid);

  bool enabled() const { return !socket_address_.empty(); }
  // The interval within which the manager expects keep-alive messages; none
  // when it watches nothing.
  std::optional<std::chrono::microseconds> watchdog_interval() const {
    return enabled() ? watchdog_interval_ : std::nullopt;
  }
  // How often to send the keep-alive message: a third of the watchdog
  // interval, which leaves room for a late wake-up, held between 1 ms (next to
  // nothing would send without pause) and a day (WatchdogSec=1000y would
  // overflow the clocks' arithmetic). None when the manager watches nothing.
  std::optional<std::chrono::microseconds> keep_alive_interval() const;
  static constexpr std::chrono::milliseconds kShortestKeepAlive{1};
  static constexpr std::chrono::hours kLongestKeepAlive{24};

  // Start-up is complete; `status` says what the service does now.
  void ready(std::string_view status) const;
  // A one-line description of what the service is doing.
  void status(std::string_view text) const;
  // The service has begun to stop.
  void stopping(std::string_view status) const;
  // The keep-alive message of the watchdog.
  void watchdog() const;

  // Sends `message` as it is; false when nothing was sent.
  bool send(std::string_view message) const;

 private:
  std::string socket_address_;
  std::optional<std::chrono::microseconds> watchdog_interval_;
};

}  // namespace metering_heartbeat::service
