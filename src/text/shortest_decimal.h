#pragma once

#include <string>

namespace metering_heartbeat::text {

// The shortest text that reads back as `value`, exactly as the shortest form
// of std::to_chars(first, last, double) gives it: "0.25", "-0", "1e+21",
// "5e-324", "123456789012345683968", "inf", "-nan". Of the shortest digits
// the ones nearest to `value` are taken, written in fixed notation unless
// the scientific one is shorter. Standard libraries before GCC 11 have no
// floating-point std::to_chars, and the program is built with one of them.
std::string shortest_decimal(double value);

// The same for a float: the shortest text that reads back as `value` when
// read as a float, exactly as std::to_chars(first, last, float) gives it
// ("0.1", "16777216", "3.4028235e+38").
std::string shortest_float_decimal(float value);

}  // namespace metering_heartbeat::text
