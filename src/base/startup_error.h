#pragma once

#include <stdexcept>
#include <string>

namespace metering_heartbeat::base {

// Base of every failure that ends start-up. `main` catches it once, writes its
// message to standard error and returns kFailureExitStatus.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one exit status of every failed start-up.
inline constexpr int kFailureExitStatus = 1;

}  // namespace metering_heartbeat::base
