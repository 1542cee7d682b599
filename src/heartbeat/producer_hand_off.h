#pragma once

#include "heartbeat/configuration.h"

namespace heartbeat {

// The last step of start-up: constructs the one MeteringHeartbeatProducer
// from the loaded configuration and starts it. Construction failures leave as
// StartupError. Returns when the main thread has nothing left to do.
void run_producer(const Configuration& configuration);

}  // namespace heartbeat
