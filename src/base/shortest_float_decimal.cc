#include "base/shortest_float_decimal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace metering_heartbeat::base {
namespace {

// A decimal number: significant `digits` (no trailing zeros unless it is
// "0") times ten to the power `exponent` of its first digit.
struct Decimal {
  std::string digits;
  int exponent;
};

// The text of `significand` x 10^(exponent - digits + 1), read back as a float.
float read_back(uint64_t significand, int digits, int exponent) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(significand),
                exponent - digits + 1);
  return std::strtof(text, nullptr);
}

Decimal decimal_of(uint64_t significand, int digits, int exponent) {
  std::string text = std::to_string(significand);
  exponent += static_cast<int>(text.size()) - digits;
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  return {text, exponent};
}

// The `digits`-digit decimal closest to `value` that reads back as it, if
// one does. The correctly rounded one is the closest; at a power of two the
// gap below is half the gap above, so its neighbour on the far side may
// read back when it does not.
std::optional<Decimal> with_digits(float value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(value));
  char* exponent_start = nullptr;
  uint64_t significand = 0;
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == 'e') {
      exponent_start = c + 1;
      break;
    }
    if (*c >= '0' && *c <= '9') significand = significand * 10 + static_cast<uint64_t>(*c - '0');
  }
  const int exponent = std::atoi(exponent_start);
  if (read_back(significand, digits, exponent) == value) {
    return decimal_of(significand, digits, exponent);
  }
  const double rounded = std::strtod(text, nullptr);
  const uint64_t neighbour =
      rounded > static_cast<double>(value) ? significand - 1 : significand + 1;
  if (neighbour > 0 && read_back(neighbour, digits, exponent) == value) {
    return decimal_of(neighbour, digits, exponent);
  }
  return std::nullopt;
}

std::string scientific(const Decimal& decimal) {
  std::string text(1, decimal.digits[0]);
  if (decimal.digits.size() > 1) text.append(".").append(decimal.digits, 1);
  const int magnitude = std::abs(decimal.exponent);
  text.append(decimal.exponent < 0 ? "e-" : "e+");
  if (magnitude < 10) text.push_back('0');
  return text.append(std::to_string(magnitude));
}

// A whole number is written with all of its exact digits, as std::to_chars
// does, not with zeros after the shortest digits: the length is the same.
std::string fixed(float value, const Decimal& decimal) {
  const int length = static_cast<int>(decimal.digits.size());
  if (decimal.exponent < 0) {
    std::string text("0.");
    return text.append(static_cast<size_t>(-decimal.exponent - 1), '0').append(decimal.digits);
  }
  if (decimal.exponent >= length - 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
    return text;
  }
  std::string text = decimal.digits;
  return text.insert(static_cast<size_t>(decimal.exponent + 1), 1, '.');
}

}  // namespace

std::string shortest_float_decimal(float value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = std::signbit(value) ? "-" : "";
  if (value == 0) return text.append("0");
  const float magnitude = std::fabs(value);
  // Nine significant digits tell every float apart.
  for (int digits = 1; digits <= 9; ++digits) {
    if (std::optional<Decimal> decimal = with_digits(magnitude, digits)) {
      std::string in_fixed = fixed(magnitude, *decimal);
      std::string in_scientific = scientific(*decimal);
      return text.append(in_fixed.size() <= in_scientific.size() ? in_fixed : in_scientific);
    }
  }
  return text.append(scientific(*with_digits(magnitude, 9)));
}

}  // namespace metering_heartbeat::base
