#pragma once

#include "base/startup_error.h"

namespace metering_heartbeat::config {

// A file that opens but breaks the dialect or cannot be decoded, a missing
// section or key, a value that is not a number, a faulty reference.
class ConfigurationError : public base::StartupError {
 public:
  using base::StartupError::StartupError;
};

}  // namespace metering_heartbeat::config
