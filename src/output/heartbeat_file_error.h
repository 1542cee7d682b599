#pragma once

#include "base/startup_error.h"

namespace metering_heartbeat::output {

// The heartbeat file cannot be set up: its path is faulty, its lock is held
// or cannot be taken, or it cannot be opened; the message gives the reason
// and the absolute path.
class HeartbeatFileError : public base::StartupError {
 public:
  using base::StartupError::StartupError;
};

}  // namespace metering_heartbeat::output
