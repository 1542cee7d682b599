#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_descriptor.h"
#include "metadatahttp/request_deadline.h"

namespace metering_heartbeat::metadatahttp {

// One TCP connection to a metadata service on a non-blocking socket that
// this program manages itself: every wait is bounded by a RequestDeadline,
// and failures are TransportErrors. Closes the socket when it goes.
class SocketConnection {
 public:
  // A connection to the first of `addresses` (numeric IPv4 or IPv6 text, in
  // order) that accepts one on `port` within its wait. Throws TransportError:
  // kConnectTimeout when the last address tried timed out or the deadline
  // passed, kUnreachable otherwise.
  static SocketConnection open(const std::vector<std::string>& addresses, int port,
                               const RequestDeadline& deadline);

  // Sends all of `bytes`; kNotSent when the service goes away or does not
  // take them within a wait. Never raises SIGPIPE.
  void send_all(std::string_view bytes, const RequestDeadline& deadline);

  // Waits for data and reads what has come, at most `room.size()` bytes;
  // 0 once the service has closed the connection. kNoCompleteAnswer when
  // nothing comes within a wait or the connection is reset, kOverTime once
  // the deadline has passed.
  size_t receive(std::span<char> room, const RequestDeadline& deadline);

 private:
  explicit SocketConnection(base::UniqueDescriptor socket) : socket_(std::move(socket)) {}

  base::UniqueDescriptor socket_;
};

}  // namespace metering_heartbeat::metadatahttp
