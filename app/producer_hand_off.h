#pragma once

#include <functional>

#include "config/configuration.h"

namespace metering_heartbeat::app {

// The last step of start-up: constructs the one MeteringHeartbeatProducer
// from the loaded configuration and starts it, then calls `started` (the first
// event is written and the ticks feed the watchdog). Construction failures leave as
// exceptions: StartupError for faults of the configuration and the heartbeat
// file, std::system_error when the signal handling cannot be set up. Returns
// the exit status once SIGINT, SIGTERM or SIGHUP has been handled: 0 when the
// last event was written, kLastEventLostExitStatus when it could not be.
int run_producer(const config::Configuration& configuration, const std::function<void()>& started);

// The last event is not in the heartbeat file (a full disk, say), although
// the program stopped as asked: a status of its own, which a service manager
// counts as a failure, so that the loss does not pass for a clean stop.
inline constexpr int kLastEventLostExitStatus = 3;

}  // namespace metering_heartbeat::app
