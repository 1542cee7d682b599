#pragma once

#include "config/configuration.h"

namespace heartbeat {

// The last step of start-up: constructs the one MeteringHeartbeatProducer
// from the loaded configuration and starts it. Construction failures leave as
// exceptions: StartupError for faults of the configuration and the heartbeat
// file, std::system_error when the signal handling cannot be set up. Returns
// once SIGINT, SIGTERM or SIGHUP has been handled and the last event written; the
// process then ends with status 0.
void run_producer(const Configuration& configuration);

}  // namespace heartbeat
