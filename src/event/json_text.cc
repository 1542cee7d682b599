/*
 * Appends text as JSON strings and bytes as base64 to the end of a caller's buffer, keeping what
 * it already holds. For a string, runs of plain bytes are copied whole, and each character between
 * them goes to append_escaped, whose returned byte count tells the loop where to go on.
 */
#include "event/json_text.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/utf8.h"

namespace metering_heartbeat::event {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char32_t kReplacementCharacter = 0xfffd;

// Bytes written as themselves: printable ASCII except the quote and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
constexpr bool is_plain(char c) { return kPlainBytes[static_cast<unsigned char>(c)]; }

// Writes only the low 16 bits of `unit`, so a larger code point must be split first, as
// append_code_point does.
void append_unicode_escape(std::string& out, char32_t unit) {
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(unit >> 12) & 0xf],
                         kHexDigits[(unit >> 8) & 0xf],
                         kHexDigits[(unit >> 4) & 0xf],
                         kHexDigits[unit & 0xf]};
  out.append(escape, sizeof escape);
}

void append_code_point(std::string& out, char32_t code_point) {
  if (code_point <= 0xffff) {
    append_unicode_escape(out, code_point);
    return;
  }
  const char32_t offset = code_point - 0x10000;
  append_unicode_escape(out, 0xd800 + (offset >> 10));
  append_unicode_escape(out, 0xdc00 + (offset & 0x3ff));
}

// Writes the escape of the character at the start of `rest`, which is not a
// plain byte, and returns how many bytes it took.
std::size_t append_escaped(std::string& out, std::string_view rest) {
  const auto byte = static_cast<unsigned char>(rest[0]);
  if (byte < 0x80) {
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        append_unicode_escape(out, byte);
    }
    return 1;
  }
  const text::Utf8Sequence decoded = text::Utf8::next(rest, 0);
  // Taking a single byte keeps the loop moving and lets the next byte be tried as the start of a
  // sequence of its own.
  if (decoded.length == 0) {
    append_unicode_escape(out, kReplacementCharacter);
    return 1;
  }
  append_code_point(out, decoded.code_point);
  return decoded.length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t next = 0;
  while (next < text.size()) {
    std::size_t plain_end = next;
    while (plain_end < text.size() && is_plain(text[plain_end])) {
      ++plain_end;
    }
    out.append(text.data() + next, plain_end - next);
    // Text that ends in a plain run must stop here, since append_escaped reads the first byte of
    // what it is given.
    if (plain_end == text.size()) break;
    next = plain_end + append_escaped(out, text.substr(plain_end));
  }
  out.push_back('"');
}

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = 0;
  // Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4d616e, indexes
  // 19, 22, 5 and 46, written "TWFu".
  for (; at + 3 <= bytes.size(); at += 3) {
    const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                       static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const std::size_t left = bytes.size() - at;
  if (left == 0) return;
  // One or two bytes are left; the missing ones count as zero bits and "=" stands in for the
  // characters they would fill: "M" gives "TQ==", "Ma" gives "TWE=".
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
  if (left == 2)
    group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  out.push_back(kAlphabet[(group >> 18) & 63]);
  out.push_back(kAlphabet[(group >> 12) & 63]);
  out.push_back(left == 2 ? kAlphabet[(group >> 6) & 63] : '=');
  out.push_back('=');
}

}  // namespace metering_heartbeat::event
