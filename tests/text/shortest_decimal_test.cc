#include "text/shortest_decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace metering_heartbeat::text {
namespace {

double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(ShortestDecimalTest, WritesTheShortestTextThatReadsBack) {
  static const struct {
    double value;
    const char* text;
  } kCases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.25, "0.25"},
      {-3, "-3"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e21, "1e+21"},
      {1e20, "1e+20"},
      {1e-7, "1e-07"},
      {0.001, "0.001"},
      // Whole numbers in fixed notation have every digit, as printf's "%.0f".
      {123456789012345680000.0, "123456789012345683968"},
      {18446744073709551616.0, "18446744073709551616"},
      {1.5e300, "1.5e+300"},
      {from_bits(1), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      // Next to a power of two the range that reads back is lopsided: the
      // nearest 16-digit decimal falls outside it, one above it inside.
      {9007199254740992.0, "9007199254740992"},
      {std::ldexp(1.0, -44), "5.684341886080802e-14"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(shortest_decimal(c.value), c.text) << c.text;
  }
}

// The standard library's own shortest form is the reference wherever the
// library has it (GCC 11 and later).
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
std::string library_text(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Doubles whose shortest text is hardest to get right: each side of every
// power of two (where the spacing of doubles halves), the subnormals, the
// extremes, and powers of ten around the switch between the notations.
std::vector<double> edge_values() {
  std::vector<double> values{0.0,
                             -0.0,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             from_bits(0x000fffffffffffff),
                             0.1,
                             0.3,
                             1e21,
                             1e-7,
                             123456789012345680000.0,
                             5e-324};
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 2 * power)}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  for (int exponent = -30; exponent <= 30; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 2 * power),
                         1.5 * power, 123.456 * power}) {
      values.push_back(value);
    }
  }
  return values;
}

TEST(ShortestDecimalTest, MatchesTheLibraryAtTheEdges) {
  for (double value : edge_values()) {
    ASSERT_EQ(shortest_decimal(value), library_text(value)) << std::hexfloat << value;
  }
}

TEST(ShortestDecimalTest, MatchesTheLibraryForRandomBitPatterns) {
  std::mt19937_64 random(20251216);
  for (int i = 0; i < 300000; ++i) {
    const double value = from_bits(random());
    ASSERT_EQ(shortest_decimal(value), library_text(value)) << std::hexfloat << value;
  }
}
#endif

}  // namespace
}  // namespace metering_heartbeat::text
