/*
 * Decodes UTF-8 one character at a time. The first byte gives the sequence length, each following
 * byte adds six bits, and the finished value is then checked against the ranges that strict
 * decoding allows. first_invalid_byte repeats this until a sequence fails or the text ends.
 */
#include "text/utf8.h"

namespace metering_heartbeat::text {
namespace {

struct LeadByte {
  size_t length;
  uint32_t bits;
  uint32_t minimum;  // smallest code point that needs this length
};

// Lengths 2 to 4 by their lead byte; anything else cannot start a sequence.
bool lead_byte(unsigned char byte, LeadByte& lead) {
  if ((byte & 0xe0) == 0xc0) {
    lead = {2, byte & 0x1fu, 0x80};
  } else if ((byte & 0xf0) == 0xe0) {
    lead = {3, byte & 0x0fu, 0x800};
  } else if ((byte & 0xf8) == 0xf0) {
    lead = {4, byte & 0x07u, 0x10000};
  } else {
    return false;
  }
  return true;
}

}  // namespace

Utf8Sequence Utf8::next(std::string_view text, size_t offset) {
  const auto first = static_cast<unsigned char>(text[offset]);
  if (first < 0x80) return {first, 1};
  LeadByte lead;
  // The length is checked before the loop, which therefore cannot read past the end of the text.
  if (!lead_byte(first, lead) || offset + lead.length > text.size()) return {};
  uint32_t code_point = lead.bits;
  for (size_t i = 1; i < lead.length; ++i) {
    const auto byte = static_cast<unsigned char>(text[offset + i]);
    if ((byte & 0xc0) != 0x80) return {};
    // For é (C3 A9) this is (0x03 << 6) | 0x29 = 0xe9.
    code_point = (code_point << 6) | (byte & 0x3fu);
  }
  // C0 80 decodes to 0, below the two-byte minimum of 0x80, so it is refused as overlong.
  if (code_point < lead.minimum || code_point > 0x10ffff ||
      (code_point >= 0xd800 && code_point <= 0xdfff)) {
    return {};
  }
  return {code_point, lead.length};
}

size_t Utf8::first_invalid_byte(std::string_view text) {
  size_t offset = 0;
  while (offset < text.size()) {
    const size_t length = next(text, offset).length;
    if (length == 0) return offset;
    offset += length;
  }
  return std::string_view::npos;
}

}  // namespace metering_heartbeat::text
