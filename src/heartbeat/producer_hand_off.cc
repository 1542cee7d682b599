#include "heartbeat/producer_hand_off.h"

namespace heartbeat {

// Until the producer is built, start-up ends once the configuration is loaded.
void run_producer(const Configuration&) {}

}  // namespace heartbeat
