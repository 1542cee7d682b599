#pragma once

namespace metering_heartbeat::base {

// The system's real-time clock and plain sleeping, for the code that counts
// in wall-clock seconds.
class WallClock {
 public:
  // Seconds since the Unix epoch, with fraction (CLOCK_REALTIME).
  static double seconds();

  // Sleeps `seconds` in all, resuming after a handled signal interrupts it.
  static void sleep(double seconds);
};

}  // namespace metering_heartbeat::base
