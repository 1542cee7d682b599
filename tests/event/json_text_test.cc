/*
 * Calls append_json_string directly with valid and broken UTF-8 and compares the quoted result, so
 * that an escaping error shows apart from the event line.
 */
#include "event/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace metering_heartbeat::event {
namespace {

TEST(JsonTextTest, AnyBytesGiveOneValidStringOfPrintableAscii) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL inside the text, which a plain literal would cut to nothing.
  static const struct {
    const char* name;
    std::string_view text;
    const char* json;
  } kCases[] = {
      {"empty", "", R"("")"},
      {"plain ASCII and slash", "a/b c", R"("a/b c")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", "\0\x1f"sv, R"("\u0000\u001f")"},
      {"DEL", "\x7f", R"("\u007f")"},
      {"two-byte character", "\xc3\xa9", R"("\u00e9")"},
      {"three-byte character", "\xe2\x82\xac", R"("\u20ac")"},
      {"beyond U+FFFF as a surrogate pair", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"invalid byte", "a\xffz", R"("a\ufffdz")"},
      {"cut-short sequence, one replacement a byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : kCases) {
    // Starts with content because the function must append to the string and leave what is there
    // alone.
    std::string out = "prefix:";
    append_json_string(out, c.text);
    EXPECT_EQ(out, std::string("prefix:") + c.json) << c.name;
  }
}

}  // namespace
}  // namespace metering_heartbeat::event
