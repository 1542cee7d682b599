/*
 * Stamps an event just before it is written: the clock's seconds become whole milliseconds, and 16
 * random bytes become the text of its id. The number and text conversions take their input as
 * arguments, so their results do not depend on the clock or the random generator.
 */
#include "producer/event_stamp.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/system_call.h"
#include "base/wall_clock.h"

namespace metering_heartbeat::producer {
namespace {

// Fills `bytes` from getrandom(2), which blocks only until the kernel's pool
// is first initialised and never returns weak bytes.
void fill_random(std::array<uint8_t, 16>& bytes) {
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so each pass requests only the remainder.
  while (filled < bytes.size()) {
    ssize_t got = base::retry_on_interrupt(
        [&] { return ::getrandom(bytes.data() + filled, bytes.size() - filled, 0); });
    if (got < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    filled += static_cast<size_t>(got);
  }
}

}  // namespace

void EventStamp::stamp(meteringevents::MeteringEvent& event) {
  event.set_timestamp(milliseconds_from_seconds(base::WallClock::seconds()));
  event.set_id(random_uuid_v4());
}

uint64_t EventStamp::milliseconds_from_seconds(double seconds) {
  // nearbyint rounds in the default mode, round-to-nearest-even.
  double milliseconds = std::nearbyint(seconds * 1000.0);
  // The negated test also catches NaN, which compares false with everything; casting NaN or a
  // negative value to unsigned would be undefined.
  if (!(milliseconds > 0)) return 0;
  return static_cast<uint64_t>(milliseconds);
}

std::string EventStamp::format_uuid_v4(std::array<uint8_t, 16> random) {
  random[6] = static_cast<uint8_t>((random[6] & 0x0f) | 0x40);  // version 4
  random[8] = static_cast<uint8_t>((random[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < random.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // hyphens, the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[random[i] >> 4]);
    text.push_back(kDigits[random[i] & 0x0f]);
  }
  return text;
}

std::string EventStamp::random_uuid_v4() {
  std::array<uint8_t, 16> random{};
  fill_random(random);
  return format_uuid_v4(random);
}

}  // namespace metering_heartbeat::producer
