#pragma once

#include <functional>

#include "config/configuration.h"

namespace heartbeat {

// The last step of start-up: constructs the one MeteringHeartbeatProducer
// from the loaded configuration and starts it, then calls `started` (the first
// event is written and the ticks feed the watchdog). Construction failures leave as
// exceptions: StartupError for faults of the configuration and the heartbeat
// file, std::system_error when the signal handling cannot be set up. Returns
// once SIGINT, SIGTERM or SIGHUP has been handled and the last event written; the
// process then ends with status 0.
void run_producer(const Configuration& configuration, const std::function<void()>& started);

}  // namespace heartbeat
