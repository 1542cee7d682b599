/*
 * Sorts a period by ordered tests: 0.0005 falls through to too short, and NaN, failing every
 * comparison, to not positive.
 */
#include "settings/period.h"

#include <cmath>

namespace metering_heartbeat::settings {

Period::Ticking Period::ticking() const {
  if (std::isfinite(seconds_) && seconds_ >= SHORTEST_SEC) return Ticking::kTicks;
  if (std::isinf(seconds_) && seconds_ > 0) return Ticking::kNever;
  if (seconds_ > 0) return Ticking::kTooShort;
  return Ticking::kNotPositive;
}

}  // namespace metering_heartbeat::settings
