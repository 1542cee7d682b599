/*
 * Checks the decoder at the limits of each sequence length and on malformed input, then the search
 * for the first invalid byte in a longer text.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace metering_heartbeat::text {
namespace {

TEST(Utf8Test, DecodesValidSequencesAndRefusesEveryInvalidForm) {
  using namespace std::string_view_literals;
  // Overlong forms spell a character in more bytes than it needs: c0 af would decode to 0x2f, a
  // plain slash. The last valid sequence is f4 8f bf bf; f4 90 80 80 would give 0x110000. The sv
  // suffix keeps the NUL row one byte long instead of empty.
  static const struct {
    const char* name;
    std::string_view bytes;
    uint32_t code_point;
    size_t length;  // 0: no valid sequence starts here
  } kCases[] = {
      {"ASCII", "A", 'A', 1},
      {"NUL", "\0"sv, 0, 1},
      {"two bytes, smallest", "\xc2\x80", 0x80, 2},
      {"two bytes, largest", "\xdf\xbf", 0x7ff, 2},
      {"three bytes, smallest", "\xe0\xa0\x80", 0x800, 3},
      {"three bytes below the surrogates", "\xed\x9f\xbf", 0xd7ff, 3},
      {"three bytes above the surrogates", "\xee\x80\x80", 0xe000, 3},
      {"four bytes, smallest", "\xf0\x90\x80\x80", 0x10000, 4},
      {"four bytes, largest code point", "\xf4\x8f\xbf\xbf", 0x10ffff, 4},
      {"only the first character counts", "\xc3\xa9z", 0xe9, 2},
      {"overlong two bytes", "\xc0\xaf", 0, 0},
      {"overlong three bytes", "\xe0\x80\xaf", 0, 0},
      {"overlong four bytes", "\xf0\x80\x80\xaf", 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xf5\x80\x80\x80", 0, 0},
      {"lone continuation byte", "\x80", 0, 0},
      {"cut short", "\xe2\x82", 0, 0},
      {"continuation replaced by ASCII", "\xe2\x28\xa1", 0, 0},
      {"byte FF", "\xff", 0, 0},
  };
  for (const auto& c : kCases) {
    const Utf8Sequence sequence = Utf8::next(c.bytes, 0);
    EXPECT_EQ(sequence.length, c.length) << c.name;
    // Length, not code point, marks failure, since NUL is a valid character with code point 0.
    if (c.length != 0) {
      EXPECT_EQ(sequence.code_point, c.code_point) << c.name;
    }
  }
}

// The offset is that of the sequence's first byte: the surrogate after "x" gives 1, and a lead
// byte cut off after a two-byte character gives 2. Valid text, the empty one included, gives npos.
TEST(Utf8Test, FirstInvalidByteIsTheOffsetOfTheFirstBadSequence) {
  static const struct {
    std::string_view text;
    size_t expected;
  } kCases[] = {
      {"", std::string_view::npos},
      {"plain", std::string_view::npos},
      {"caf\xc3\xa9 \xe2\x82\xac", std::string_view::npos},
      {"ab\xff", 2},
      {"\xc3\xa9\xc3", 2},
      {"x\xed\xa0\x80y", 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Utf8::first_invalid_byte(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace metering_heartbeat::text
