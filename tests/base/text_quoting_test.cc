/*
 * Checks, over a table of inputs, the function that makes control characters visible as \xNN and
 * passes other bytes through. Each input is compared with the whole expected text, so a byte
 * changed by mistake fails as well.
 */
#include "base/text_quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace heartbeat {
namespace {

TEST(EscapedControlsTest, ShowsC0C1AndDelAsHexAndLeavesEverythingElse) {
  using namespace std::string_literals;
  // A C1 control may come as the UTF-8 pair c2 9b or as the lone byte 9b; both show as \x9b. The
  // literals are split before "31m" because a hex escape would otherwise take in the digits 3 and
  // 1.
  static const struct {
    const char* name;
    std::string text;
    std::string expected;
  } kCases[] = {
      {"plain text stays", "503 Service Unavailable", "503 Service Unavailable"},
      {"escape and bell", "OK\x1b[2J\x07", "OK\\x1b[2J\\x07"},
      {"line breaks and tab", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 as UTF-8 (CSI)",
       "a\xc2\x9b"
       "31m",
       "a\\x9b31m"},
      {"C1 as a lone byte",
       "a\x9b"
       "31m",
       "a\\x9b31m"},
      {"first and last C1", "\xc2\x80\xc2\x9f", "\\x80\\x9f"},
      {"printable UTF-8 stays, continuation bytes included", "caf\xc3\xa9 \xe2\x82\xac",
       "caf\xc3\xa9 \xe2\x82\xac"},
      {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
      {"other invalid bytes stay", "\xff\xfe", "\xff\xfe"},
      {"backslashes and quotes stay", "a\\b'\"", "a\\b'\""},
      {"empty", "", ""},
  };
  for (const auto& test_case : kCases) {
    EXPECT_EQ(escaped_controls(test_case.text), test_case.expected) << test_case.name;
  }
}

}  // namespace
}  // namespace heartbeat
