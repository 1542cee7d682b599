#pragma once

#include <chrono>

namespace metering_heartbeat::instancemetadata {

// Every time bound of the lookup, in one place: the class constants are the
// figures the program is documented with, and the durations it waits with
// are made from them. A default LookupBounds is the program's; tests give
// their own to play a slow service without waiting for it.
struct LookupBounds {
  // Each wait of a request, on its own: the host-name resolution (the
  // machine's own name in the GCP fallback too), the connection set-up and
  // each wait for room to send or for data.
  static constexpr double TIMEOUT_SEC = 0.1;
  // Attempts per provider, numbered from 1.
  static constexpr int MAX_ATTEMPTS = 10;
  // The pause after every 429 and 500.
  static constexpr int RETRY_INTERVAL_SEC = 2;
  // A request as a whole, from its first connection attempt to its last
  // byte, so that a service that drips its answer just within each wait is
  // cut off too.
  static constexpr int REQUEST_SEC = 2;
  // The whole lookup: the 60 s of pauses that the three providers may take
  // between them (3 x MAX_ATTEMPTS x RETRY_INTERVAL_SEC) and 10 s for their
  // requests. Without it, services that answer 429 slowly, just within
  // REQUEST_SEC, would hold start-up for three minutes.
  static constexpr int LOOKUP_SEC = 70;

  std::chrono::microseconds wait = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(TIMEOUT_SEC));
  std::chrono::microseconds request = std::chrono::seconds(REQUEST_SEC);
  int max_attempts = MAX_ATTEMPTS;
  std::chrono::microseconds retry_interval = std::chrono::seconds(RETRY_INTERVAL_SEC);
  std::chrono::microseconds lookup = std::chrono::seconds(LOOKUP_SEC);
};

}  // namespace metering_heartbeat::instancemetadata
