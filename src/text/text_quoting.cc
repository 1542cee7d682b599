/*
 * Renders arbitrary bytes for diagnostics. quoted_text and escaped_controls both walk the input
 * with Utf8::next, whose length of 0 marks an invalid byte; they then handle that one byte and
 * step over it, so the loops advance on any input. quoted_excerpt only chooses where to cut and
 * leaves the rendering to quoted_text.
 */
#include "text/text_quoting.h"

#include <cstdint>
#include <cstdio>

#include "text/utf8.h"

namespace metering_heartbeat::text {
namespace {

std::string hex_escape(const char* prefix, uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  return buffer;
}

// C0 and C1 controls, DEL, and the two Unicode line and paragraph separators
// would break the line or hide characters; everything else is shown as is.
bool is_unprintable(uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f) || code_point == 0x2028 ||
         code_point == 0x2029;
}

std::string escaped_code_point(uint32_t code_point) {
  switch (code_point) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
  }
  // Beyond 0xff only U+2028 and U+2029 arrive here, so four digits are enough.
  if (code_point <= 0xff) return hex_escape("\\x", code_point, 2);
  return hex_escape("\\u", code_point, 4);
}

bool is_control(uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f);
}

}  // namespace

std::string quoted_text(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // A text such as it's needs no escape in double quotes. With both kinds present, single quotes
  // are used and each inner single quote gets a backslash.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string result(1, quote);
  size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Sequence sequence = Utf8::next(text, offset);
    if (sequence.length == 0) {
      result += hex_escape("\\udc", static_cast<unsigned char>(text[offset]), 2);
      ++offset;
      continue;
    }
    const uint32_t code_point = sequence.code_point;
    if (code_point == '\\' || code_point == static_cast<uint32_t>(quote)) {
      result += '\\';
      result += static_cast<char>(code_point);
    } else if (is_unprintable(code_point)) {
      result += escaped_code_point(code_point);
    } else {
      result.append(text.substr(offset, sequence.length));
    }
    offset += sequence.length;
  }
  result += quote;
  return result;
}

std::string escaped_controls(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Sequence sequence = Utf8::next(text, offset);
    const auto byte = static_cast<unsigned char>(text[offset]);
    // A lone byte 0x85 and the two-byte character U+0085 both give 0x85 here, hence the same \x85.
    // A lone 0xff is no control and is copied as it is.
    const uint32_t value = sequence.length == 0 ? byte : sequence.code_point;
    const size_t length = sequence.length == 0 ? 1 : sequence.length;
    if (is_control(value)) {
      result += hex_escape("\\x", value, 2);
    } else {
      result.append(text.substr(offset, length));
    }
    offset += length;
  }
  return result;
}

std::string quoted_excerpt(std::string_view text, size_t bound) {
  if (text.size() <= bound) return quoted_text(text);
  size_t cut = bound;
  // Up to three continuation bytes belong to the sequence that crosses the bound.
  for (size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
    // text[cut] is the first byte left out. With "aé" (61 C3 A9) and a bound of 2, it is A9, so
    // the cut moves to 1 and the whole é is dropped.
    --cut;
  }
  return quoted_text(text.substr(0, cut)) + " (the first " + std::to_string(cut) + " of " +
         std::to_string(text.size()) + " bytes)";
}

}  // namespace metering_heartbeat::text
