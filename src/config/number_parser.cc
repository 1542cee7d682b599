/*
 * Converts configuration text to numbers in two steps: the form of the whole text is checked by
 * hand first, and a library conversion runs once it fits. The check is what keeps out forms that
 * strtod would take, such as leading blanks, hexadecimal, "inf" or a number followed by other
 * text. The skip helpers return the position after what they passed, or the same position when
 * nothing matched.
 */
#include "config/number_parser.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace metering_heartbeat::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t skip_sign(std::string_view text, size_t position) {
  return position < text.size() && (text[position] == '+' || text[position] == '-') ? position + 1
                                                                                    : position;
}

size_t skip_digits(std::string_view text, size_t position) {
  while (position < text.size() && is_digit(text[position])) ++position;
  return position;
}

bool is_decimal_form(std::string_view text) {
  size_t position = skip_sign(text, 0);
  const size_t integer_end = skip_digits(text, position);
  size_t digits = integer_end - position;
  position = integer_end;
  if (position < text.size() && text[position] == '.') {
    const size_t fraction_end = skip_digits(text, position + 1);
    // Leaves out the point itself. In "-2.5e3" the integer part ends at 2 and the fraction at 4,
    // so 4 - 2 - 1 = 1 digit is added. The total lets "5." and ".5" pass but not ".".
    digits += fraction_end - position - 1;
    position = fraction_end;
  }
  if (digits == 0) return false;
  if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
    const size_t exponent_start = skip_sign(text, position + 1);
    position = skip_digits(text, exponent_start);
    // An exponent letter needs at least one digit, so "1e" and "1e+" are refused.
    if (position == exponent_start) return false;
  }
  return position == text.size();
}

// strtod follows LC_NUMERIC; the configuration's numbers never do.
locale_t c_numeric_locale() {
  // Created on the first call and kept for the life of the process, so callers must not free it.
  static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::optional<int64_t> NumberParser::to_integer(std::string_view text) {
  const size_t digits_start = skip_sign(text, 0);
  // The first test catches the empty text and a lone sign, which makes reading text[0] below
  // valid. A second sign, as in "+-5", fails the digit test.
  if (digits_start == text.size() || skip_digits(text, digits_start) != text.size()) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  if (text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves the value untouched on overflow, so the sign picks the end of the range.
  if (error == std::errc::result_out_of_range) {
    return text[0] == '-' ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> NumberParser::to_decimal(std::string_view text) {
  if (!is_decimal_form(text)) return std::nullopt;
  // A string_view need not end in a null character, which strtod_l relies on to stop.
  const std::string terminated(text);
  return strtod_l(terminated.c_str(), nullptr, c_numeric_locale());
}

}  // namespace metering_heartbeat::config
