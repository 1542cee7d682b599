#include "text/shortest_decimal.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace metering_heartbeat::text {
namespace {

// A decimal of `digits` significant digits: mantissa × 10^(exponent), with
// 10^(digits-1) <= mantissa < 10^digits.
struct Decimal {
  uint64_t mantissa;
  int exponent;
  int digits;
};

uint64_t power_of_ten(int exponent) {
  uint64_t power = 1;
  while (exponent-- > 0) power *= 10;
  return power;
}

// The `digits`-digit decimal nearest to `magnitude`, rounded by printf, which
// glibc does exactly.
Decimal nearest(double magnitude, int digits) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, magnitude);
  Decimal decimal{0, 0, digits};
  const char* cursor = text;
  // Skips the decimal point, whatever character the locale makes it.
  for (; *cursor != 'e'; ++cursor) {
    if (*cursor >= '0' && *cursor <= '9')
      decimal.mantissa = decimal.mantissa * 10 + (*cursor - '0');
  }
  decimal.exponent = std::atoi(cursor + 1) - (digits - 1);
  return decimal;
}

// The decimal one unit in the last digit away, keeping the number of digits.
Decimal neighbour(Decimal decimal, bool upwards) {
  const uint64_t lowest = power_of_ten(decimal.digits - 1);
  if (upwards) {
    if (++decimal.mantissa == lowest * 10) {
      decimal.mantissa = lowest;
      ++decimal.exponent;
    }
  } else if (decimal.mantissa-- == lowest) {
    decimal.mantissa = lowest * 10 - 1;
    --decimal.exponent;
  }
  return decimal;
}

// Whether reading `decimal` gives `magnitude` back; glibc's strtod rounds
// exactly, to the nearest with ties to even, as every reader should.
// A float is read back as a float: read as a double, then narrowed, it could
// round twice.
template <typename Floating>
bool reads_back(const Decimal& decimal, Floating magnitude) {
  char text[40];
  std::snprintf(text, sizeof text, "%" PRIu64 "e%d", decimal.mantissa, decimal.exponent);
  if constexpr (std::is_same_v<Floating, float>) {
    return std::strtof(text, nullptr) == magnitude;
  } else {
    return std::strtod(text, nullptr) == magnitude;
  }
}

// The shortest decimal that reads back as `magnitude` (finite, above zero);
// of the candidates of that length, the nearest one. When the nearest
// decimal of a length does not read back, its neighbour on the other side of
// `magnitude` still may: next to a power of two the doubles below lie closer
// than the ones above, so the range that reads back is lopsided.
template <typename Floating>
Decimal shortest(Floating magnitude) {
  for (int digits = 1;; ++digits) {
    const Decimal closest = nearest(static_cast<double>(magnitude), digits);
    if (reads_back(closest, magnitude)) return closest;
    for (bool upwards : {true, false}) {
      const Decimal other = neighbour(closest, upwards);
      if (reads_back(other, magnitude)) return other;
    }
  }
}

// The shortest digits of `magnitude` with the decimal point where `exponent`
// (of the first digit) puts it: "1.5", "0.0012". A whole number is written
// with all its digits, as printf's "%.0f" writes it: 2^64 is
// "18446744073709551616", not "18446744073709552000".
std::string fixed_notation(double magnitude, const std::string& digits, int exponent) {
  std::string text;
  if (exponent < 0) {
    text.assign("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    char whole[32];
    std::snprintf(whole, sizeof whole, "%.0f", magnitude);
    text.assign(whole);
  } else {
    text.assign(digits).insert(static_cast<size_t>(exponent) + 1, 1, '.');
  }
  return text;
}

size_t fixed_length(size_t digits, int exponent) {
  if (exponent < 0) return digits + 1 + static_cast<size_t>(-exponent);
  return std::max(digits + 1, static_cast<size_t>(exponent) + 1);
}

// "1.5e+03", "5e-324": the exponent has at least two digits, as printf writes it.
std::string scientific_notation(const std::string& digits, int exponent) {
  std::string text(digits);
  if (text.size() > 1) text.insert(1, 1, '.');
  char tail[16];
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text.append(tail);
}

size_t scientific_length(size_t digits, int exponent) {
  const int magnitude = std::abs(exponent);
  const size_t exponent_digits = magnitude >= 100 ? 3 : 2;
  return digits + (digits > 1 ? 1 : 0) + 2 + exponent_digits;
}

template <typename Floating>
std::string unsigned_text(Floating magnitude) {
  if (std::isnan(magnitude)) return "nan";
  if (std::isinf(magnitude)) return "inf";
  if (magnitude == 0) return "0";
  const Decimal decimal = shortest(magnitude);
  const std::string digits = std::to_string(decimal.mantissa);
  const int exponent = decimal.exponent + decimal.digits - 1;
  // Of two texts of the same length the fixed one is taken.
  if (scientific_length(digits.size(), exponent) < fixed_length(digits.size(), exponent)) {
    return scientific_notation(digits, exponent);
  }
  return fixed_notation(static_cast<double>(magnitude), digits, exponent);
}

}  // namespace

std::string shortest_decimal(double value) {
  const std::string text = unsigned_text(std::fabs(value));
  return std::signbit(value) ? "-" + text : text;
}

std::string shortest_float_decimal(float value) {
  const std::string text = unsigned_text(std::fabs(value));
  return std::signbit(value) ? "-" + text : text;
}

}  // namespace metering_heartbeat::text
