#pragma once

#include "base/startup_error.h"

namespace heartbeat {

// A file that opens but breaks the dialect or cannot be decoded, a missing
// section or key, a value that is not a number, a faulty reference.
class ConfigurationError : public StartupError {
 public:
  using StartupError::StartupError;
};

}  // namespace heartbeat
