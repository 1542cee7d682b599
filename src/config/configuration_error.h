#pragma once

#include "base/startup_error.h"

namespace metering_heartbeat::config {

// A file that opens but breaks the dialect or cannot be decoded, a missing
// section or key, a value that is not a number, a faulty reference: a fault
// of the file itself. It ends start-up as every StartupError does, with the
// one failure status; its own type lets the checks of the reading tell a
// fault of the file from a fault of the reader.
class ConfigurationError : public base::StartupError {
 public:
  using base::StartupError::StartupError;
};

}  // namespace metering_heartbeat::config
