#include "base/text_quoting.h"

#include <gtest/gtest.h>

#include <string_view>

namespace heartbeat {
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

}  // namespace
}  // namespace heartbeat
