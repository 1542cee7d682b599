#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace metering_heartbeat::text {

// One decoded character: its code point and the number of bytes it took;
// a length of 0 marks bytes that are no valid UTF-8 sequence.
struct Utf8Sequence {
  uint32_t code_point = 0;
  size_t length = 0;
};

// Strict UTF-8 decoding: overlong forms, surrogates and code points beyond
// U+10FFFF are refused, as are sequences cut short.
class Utf8 {
 public:
  // The character that starts at `offset` (which must be inside `text`).
  static Utf8Sequence next(std::string_view text, size_t offset);

  // The offset of the first byte that starts no valid sequence, or npos.
  static size_t first_invalid_byte(std::string_view text);
};

}  // namespace metering_heartbeat::text
