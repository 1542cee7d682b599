#pragma once

#include "base/startup_error.h"

namespace metering_heartbeat::config {

// A file that opens but breaks the dialect or cannot be decoded, a missing
// section or key, a value that is not a number, a faulty reference: faults
// that only an edit of the file mends, never a restart.
class ConfigurationError : public base::StartupError {
 public:
  using base::StartupError::StartupError;
};

// The exit status of a start-up ended by a ConfigurationError: EX_CONFIG of
// sysexits.h, which systemd shows as "78/CONFIG". The unit does not restart
// the program on it (RestartPreventExitStatus=), so a faulty file ends the
// unit "failed" at once instead of being retried for ever.
inline constexpr int kConfigurationFaultExitStatus = 78;

}  // namespace metering_heartbeat::config
