/*
 * Checks which texts NumberParser turns into a number and which it answers with nullopt. Both
 * parsers take the text whole and trim nothing, so a blank on either side is refused. The last
 * test switches the locale of the whole process and sets it back before it checks its results.
 */
#include "config/number_parser.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>

namespace metering_heartbeat::config {
namespace {

// The negative side reaches one further than the positive, so -9223372036854775808 is still exact
// and only the next value down is clamped. Clamping does not excuse bad syntax: twenty nines
// followed by x give nullopt.
TEST(NumberParserTest, IntegerIsASignAndDecimalDigitsOnly) {
  const struct {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"5120", 5120},
      {"-1", -1},
      {"+7", 7},
      {"007", 7},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      // Beyond 64 bits a value behaves as the end of the range on its side.
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"+000999999999999999999999999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
      {"99999999999999999999x", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"5.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5k", std::nullopt},
      {"+-5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberParser::to_integer(c.text), c.expected) << "'" << c.text << "'";
  }
}

// A digit is needed on at least one side of the point, and another after an exponent mark.
// Infinity can come from overflow, as with 1e999, though the word inf is refused.
TEST(NumberParserTest, DecimalIsSignDigitsFractionExponent) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"5", 5.0},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"0.25", 0.25},
      {"-2.5E-1", -0.25},
      {"+1e3", 1000.0},
      {"1e+3", 1000.0},
      {"1e999", infinity},
      {"-1e999", -infinity},
      {"1e-999", 0.0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.5.2", std::nullopt},
      {"1,5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x1p3", std::nullopt},
      {" 5", std::nullopt},
      {"5s", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberParser::to_decimal(c.text), c.expected) << "'" << c.text << "'";
  }
}

// strtod and friends follow LC_NUMERIC; the configuration's numbers must not.
TEST(NumberParserTest, DecimalPointIgnoresTheNumericLocale) {
  // A failed setlocale returns null and leaves the locale as it was, so the second name is tried
  // only when the first is not installed.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  // Both texts are parsed before anything is checked, so the locale is back to "C" by the time an
  // expectation can fail.
  const std::optional<double> quarter = NumberParser::to_decimal("0.25");
  const std::optional<double> comma = NumberParser::to_decimal("0,25");
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(quarter, 0.25);
  EXPECT_EQ(comma, std::nullopt);
}

}  // namespace
}  // namespace metering_heartbeat::config
