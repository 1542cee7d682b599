#include "app/producer_hand_off.h"

#include "producer/metering_heartbeat_producer.h"

namespace metering_heartbeat::app {

int run_producer(const config::Configuration& configuration, const std::function<void()>& started) {
  producer::MeteringHeartbeatProducer producer(configuration);
  producer.start();
  started();
  // The ticks run on their own thread; the main thread's one remaining job is
  // the termination.
  return producer.await_termination() ? 0 : kLastEventLostExitStatus;
}

}  // namespace metering_heartbeat::app
