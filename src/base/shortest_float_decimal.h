#pragma once

#include <string>

namespace metering_heartbeat::base {

// The shortest decimal text that reads back as `value` when read as a float,
// exactly as std::to_chars(float) writes it: the fewest significant digits,
// the closest to `value` of those; then fixed or scientific notation
// ("1e+10", "1e-05"), whichever is shorter, fixed on a tie. "-0", "nan",
// "inf", "-inf" for the special values. Written with printf and strtof alone,
// for standard libraries whose std::to_chars takes no floating point.
std::string shortest_float_decimal(float value);

}  // namespace metering_heartbeat::base
