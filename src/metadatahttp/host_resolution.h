#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace metering_heartbeat::metadatahttp {

// Name resolution within a time bound, for the metadata requests and for the
// machine's own host name. A name server that does not answer would
// otherwise hold start-up for the resolver's own 5 to 10 s: the resolution
// runs on a thread of its own, goes on in the background after the bound has
// passed, and its late result is dropped.
class HostResolution {
 public:
  // Every address `host` resolves to, as numeric text in the resolver's
  // order; a numeric `host` is its only address. Waits at most `limit`.
  // Throws TransportError kUnresolved when the name does not resolve in time.
  static std::vector<std::string> resolve_within(const std::string& host,
                                                 std::chrono::microseconds limit);

  // The first IPv4 address, dotted-decimal, of the machine's own host name,
  // waiting at most `limit`. Throws TransportError kUnresolved when the name
  // cannot be read or does not resolve to an IPv4 address in time.
  static std::string own_host_ipv4(std::chrono::microseconds limit);
};

}  // namespace metering_heartbeat::metadatahttp
