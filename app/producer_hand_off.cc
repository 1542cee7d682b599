#include "app/producer_hand_off.h"

#include "producer/metering_heartbeat_producer.h"

namespace heartbeat {

void run_producer(const Configuration& configuration) {
  MeteringHeartbeatProducer producer(configuration);
  producer.start();
  // The ticks run on their own thread; the main thread's one remaining job is
  // the termination.
  producer.await_termination();
}

}  // namespace heartbeat
