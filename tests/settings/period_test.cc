// What each period makes of the ticking, the one judgement that the
// producer's ticks and the probe's answer both follow.
#include "settings/period.h"

#include <gtest/gtest.h>

#include <limits>

namespace metering_heartbeat::settings {
namespace {

using Ticking = Period::Ticking;

TEST(PeriodTest, TicksWhenFiniteAndAtLeastTheShortest) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    Ticking ticking;
  } cases[] = {
      {60, Ticking::kTicks},
      {Period::SHORTEST_SEC, Ticking::kTicks},
      {std::numeric_limits<double>::max(), Ticking::kTicks},
      {kInfinity, Ticking::kNever},
      {0.0009, Ticking::kTooShort},
      {std::numeric_limits<double>::denorm_min(), Ticking::kTooShort},
      {0, Ticking::kNotPositive},
      {-0.0, Ticking::kNotPositive},
      {-60, Ticking::kNotPositive},
      {-kInfinity, Ticking::kNotPositive},
      {std::numeric_limits<double>::quiet_NaN(), Ticking::kNotPositive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const Period period(c.seconds);
    EXPECT_EQ(period.ticking(), c.ticking);
    EXPECT_EQ(period.ticks(), c.ticking == Ticking::kTicks);
  }
}

}  // namespace
}  // namespace metering_heartbeat::settings
