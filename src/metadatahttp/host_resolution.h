#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace instancemetadata {

// Name resolution for the metadata requests and the GCP host-name fallback.
class HostResolution {
 public:
  // Every address `host` resolves to, as numeric text in the resolver's
  // order; a numeric `host` is its only address. Waits at most `limit`: a DNS
  // server that does not answer would otherwise hold start-up for the
  // resolver's own 5 to 10 s. The resolution goes on in the background after
  // a time-out and its result is dropped. Throws ConnectionFailure when the
  // name does not resolve in time.
  static std::vector<std::string> resolve_within(const std::string& host,
                                                 std::chrono::microseconds limit);

  // The first IPv4 address, dotted-decimal, of the machine's own host name.
  // Throws ExtractionFailure when the name cannot be read or does not resolve.
  static std::string own_host_ipv4();
};

}  // namespace instancemetadata
