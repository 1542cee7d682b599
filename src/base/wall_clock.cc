/*
 * Reads the real-time clock as fractional seconds and sleeps for a given number of them.
 */
#include "base/wall_clock.h"

#include <time.h>

#include <cerrno>
#include <cmath>

namespace metering_heartbeat::base {

double WallClock::seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void WallClock::sleep(double seconds) {
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(seconds);
  remaining.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  // nanosleep stores the time left in `remaining`, so each retry sleeps only the rest.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace metering_heartbeat::base
