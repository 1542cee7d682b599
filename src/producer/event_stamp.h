#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "meteringevents.pb.h"

namespace metering_heartbeat::producer {

// The two values that change at every emission: the time in milliseconds and
// a random id. Everything else in the event template stays as built.
class EventStamp {
 public:
  // Sets `timestamp` to the current wall-clock time in milliseconds and `id`
  // to a new random version 4 UUID. Throws std::system_error when the
  // kernel's random generator fails.
  static void stamp(meteringevents::MeteringEvent& event);

  // `seconds` times 1000, rounded to the nearest whole number with an exact
  // half going to the even neighbour. Times before the epoch give 0, since the
  // event's timestamp is unsigned.
  static uint64_t milliseconds_from_seconds(double seconds);

  // The canonical lower-case text of the version 4 UUID made from `random`:
  // its version and variant bits are overwritten, the other 122 bits kept.
  static std::string format_uuid_v4(std::array<uint8_t, 16> random);

  // A version 4 UUID from the kernel's cryptographically strong generator.
  // Throws std::system_error when it fails.
  static std::string random_uuid_v4();
};

}  // namespace metering_heartbeat::producer
