#pragma once

#include <string>

namespace metering_heartbeat::testsupport {

// A name server that takes every query and answers none, as one behind a
// network that drops its packets: a UDP socket on 127.0.0.1 port 53, named
// by a resolv.conf bind-mounted over /etc/resolv.conf while it lives, with
// the resolver's usual patience (5 s per try, 2 tries). Needs a mount
// namespace of the process's own (isolate_host_identity) inside the private
// network. Throws std::system_error.
class SilentNameServer {
 public:
  SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  ~SilentNameServer();

 private:
  int socket_ = -1;
};

}  // namespace metering_heartbeat::testsupport
