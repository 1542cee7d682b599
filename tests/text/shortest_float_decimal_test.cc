#include "text/shortest_decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

using metering_heartbeat::text::shortest_float_decimal;

TEST(ShortestFloatDecimalTest, WritesTheShortestTextThatReadsBackAsTheFloat) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.0f / 3.0f, "0.33333334"},
      {100.0f, "100"},
      {1e10f, "1e+10"},
      {1e-5f, "1e-05"},
      {0.001f, "0.001"},
      // Whole numbers keep their exact digits: 33565872, not 33565870.
      {33565872.0f, "33565872"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_float_decimal(c.value), c.text) << c.text;
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
// Where the standard library has it, std::to_chars(float) is the reference:
// a sample of bit patterns across the whole range, and every float near each
// power of two, where the gap below is half the gap above.
TEST(ShortestFloatDecimalTest, AgreesWithToCharsOnASampleOfEveryRange) {
  auto check = [](uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isnan(value)) return;
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    ASSERT_EQ(shortest_float_decimal(value), std::string(text, end)) << std::hex << bits;
  };
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 65521) {
    ASSERT_NO_FATAL_FAILURE(check(static_cast<uint32_t>(bits)));
  }
  for (uint32_t exponent = 1; exponent < 255; ++exponent) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      ASSERT_NO_FATAL_FAILURE(check((exponent << 23) + offset));
      ASSERT_NO_FATAL_FAILURE(check((exponent << 23) - 1 - offset));
    }
  }
}
#endif

}  // namespace
