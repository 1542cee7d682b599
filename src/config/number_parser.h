#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace metering_heartbeat::config {

// The strict number forms of configuration values. Nothing else is accepted:
// no blanks, no digit grouping, no other base, no unit, no infinity or
// not-a-number words, and not the empty text.
class NumberParser {
 public:
  // An optional sign and decimal digits ("5120", "-1", "+7"), of any length.
  // A value beyond the 64-bit range gives the end of the range on its side,
  // which means the same for every use of these numbers (a size that no file
  // reaches, more backups than any folder holds). Nothing when the text has
  // another form.
  static std::optional<int64_t> to_integer(std::string_view text);

  // An optional sign, digits with an optional fraction, an optional exponent
  // ("5", "2.5", ".5", "5.", "1e3"). A value too large for a double becomes
  // infinity, one too small becomes zero or subnormal; the decimal point is
  // always '.', whatever the locale.
  static std::optional<double> to_decimal(std::string_view text);
};

}  // namespace metering_heartbeat::config
