#include "event/json_text.h"

#include <array>
#include <cstddef>

namespace event {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char32_t kReplacementCharacter = 0xfffd;

// Bytes written as themselves: printable ASCII except the quote and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

constexpr bool is_plain(char c) { return kPlainBytes[static_cast<unsigned char>(c)]; }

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

struct Decoded {
  char32_t code_point;
  std::size_t length;  // 0 when the bytes do not start a valid sequence
};

// Decodes the multi-byte UTF-8 sequence at the start of `bytes`. Overlong
// forms, surrogates and code points above U+10FFFF are invalid: the bounds of
// the second byte depend on the first byte so that none of them can pass.
Decoded decode_utf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
    low = lead == 0xe0 ? 0xa0 : low;
    high = lead == 0xed ? 0x9f : high;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
    low = lead == 0xf0 ? 0x90 : low;
    high = lead == 0xf4 ? 0x8f : high;
  } else {
    return {0, 0};
  }
  if (bytes.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if (next < low || next > high) return {0, 0};
    low = 0x80;
    high = 0xbf;
    code_point = (code_point << 6) | (next & 0x3f);
  }
  return {code_point, length};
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
  const Decoded decoded = decode_utf8(rest);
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
    if (plain_end == text.size()) break;
    next = plain_end + append_escaped(out, text.substr(plain_end));
  }
  out.push_back('"');
}

}  // namespace event
