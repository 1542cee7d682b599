#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace metering_heartbeat::testsupport {

// A datagram socket bound where a service manager listens for the messages
// of a unit of Type=notify, read as the manager would.
class ManagerSocket {
 public:
  // `address` as in $NOTIFY_SOCKET: a path, or '@' and an abstract name.
  explicit ManagerSocket(const std::string& address);
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;
  ~ManagerSocket();

  // The next datagram, waiting at most `timeout`; std::nullopt when none came.
  std::optional<std::string> next(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) const;
  // The next message that is not a keep-alive, within `timeout` however many
  // keep-alives come; empty when none came.
  std::string next_state(std::chrono::milliseconds timeout) const;
  // Counts the keep-alive messages that come within `span`.
  int keep_alives_within(std::chrono::milliseconds span) const;

 private:
  int descriptor_;
};

}  // namespace metering_heartbeat::testsupport
