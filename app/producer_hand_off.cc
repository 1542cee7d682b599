#include "app/producer_hand_off.h"

#include "producer/metering_heartbeat_producer.h"

namespace heartbeat {

int run_producer(const Configuration& configuration, const std::function<void()>& started) {
  MeteringHeartbeatProducer producer(configuration);
  producer.start();
  started();
  // The ticks run on their own thread; the main thread's one remaining job is
  // the termination.
  return producer.await_termination() ? 0 : kLastEventLostExitStatus;
}

}  // namespace heartbeat
