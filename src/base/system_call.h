#pragma once

#include <cerrno>

namespace metering_heartbeat::base {

// Runs `call`, a system call that returns a negative value and sets errno on
// failure, until a signal no longer interrupts it; returns its last result.
// Not for close(2), which Linux never needs retried.
template <typename Call>
auto retry_on_interrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace metering_heartbeat::base
