/*
 * Runs tables of input and expected text through three functions. quoted_text and quoted_excerpt
 * give a quoted form that also escapes backslashes, while escaped_controls adds no quotes and
 * changes only control characters. Each failure prints the name of its row.
 */
#include "text/text_quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace metering_heartbeat::text {
namespace {

TEST(TextQuotingTest, EveryTextGivesOneUnambiguousLine) {
  static const struct {
    const char* name;
    std::string_view text;
    const char* quoted;
  } kCases[] = {
      {"empty", "", "''"},
      {"plain path", "/etc/hb/heartbeat.ini", "'/etc/hb/heartbeat.ini'"},
      {"single quote switches to double quotes", "it's", "\"it's\""},
      {"both quotes keep single quotes", "it's \"x\"", "'it\\'s \"x\"'"},
      {"double quote alone", "say \"hi\"", "'say \"hi\"'"},
      {"backslash", "a\\b", "'a\\\\b'"},
      {"tab, line feed, carriage return", "\t\n\r", "'\\t\\n\\r'"},
      {"other C0 control", "\x1b[31m", "'\\x1b[31m'"},
      {"DEL", "\x7f", "'\\x7f'"},
      {"C1 control", "\xc2\x85", "'\\x85'"},
      {"line separator", "\xe2\x80\xa8", "'\\u2028'"},
      {"printable non-ASCII stays", "caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"invalid byte", "a\xff", "'a\\udcff'"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(quoted_text(c.text), c.quoted) << c.name;
  }
}

// The bound counts bytes of the input, not of the quoted result. In "ab" plus the three-byte euro
// sign, a bound of 4 would split the sign, so the excerpt stops at 2 of 5 bytes; with a bound of 5
// the sign fits whole.
TEST(TextQuotingTest, AnExcerptQuotesUpToItsBoundAndTellsTheCut) {
  static const struct {
    const char* name;
    std::string text;
    size_t bound;
    std::string quoted;
  } kCases[] = {
      {"short text whole", "abc", 3, "'abc'"},
      {"cut at the bound", "abcdef", 4, "'abcd' (the first 4 of 6 bytes)"},
      {"cut before a character that crosses the bound", "ab\xe2\x82\xac", 4,
       "'ab' (the first 2 of 5 bytes)"},
      {"character ending at the bound stays", "ab\xe2\x82\xacz", 5,
       "'ab\xe2\x82\xac' (the first 5 of 6 bytes)"},
      {"the default bound", std::string(300, 'q'), kExcerptBytes,
       "'" + std::string(256, 'q') + "' (the first 256 of 300 bytes)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(quoted_excerpt(c.text, c.bound), c.quoted) << c.name;
  }
}

TEST(EscapedControlsTest, ShowsC0C1AndDelAsHexAndLeavesEverythingElse) {
  using namespace std::string_literals;
  // Some literals are split before "31m" because a hex escape takes every hex digit that follows:
  // \x9b31 would be read as one escape. The s suffix keeps the text after an embedded NUL.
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
}  // namespace metering_heartbeat::text
