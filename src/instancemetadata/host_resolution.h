#pragma once

#include <chrono>
#include <string>

namespace instancemetadata {

// Name resolution for the metadata requests and the GCP host-name fallback.
class HostResolution {
 public:
  // The first address `host` resolves to, as numeric text; a numeric `host`
  // is returned as it is. Waits at most `limit`: a DNS server that does not
  // answer would otherwise hold start-up for the resolver's own 5 to 10 s.
  // The resolution goes on in the background after a time-out and its result
  // is dropped. Throws ConnectionFailure when the name does not resolve in time.
  static std::string resolve_within(const std::string& host, std::chrono::microseconds limit);

  // The first IPv4 address, dotted-decimal, of the machine's own host name.
  // Throws ExtractionFailure when the name cannot be read or does not resolve.
  static std::string own_host_ipv4();
};

}  // namespace instancemetadata
