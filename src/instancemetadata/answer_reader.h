#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "instancemetadata/json_value.h"

namespace metering_heartbeat::instancemetadata {

// Turns the body of a metadata answer into its value: strict UTF-8, trimmed
// of Unicode white space, then one JSON value or else the trimmed text.
class AnswerReader {
 public:
  // Deeper bodies are refused rather than read, so that no answer can make
  // building or freeing the value exhaust the stack.
  static constexpr size_t kMaxNesting = 128;

  // The value of `body`; nothing when it is the JSON literal null. Throws
  // OtherFailure when `body` is not valid UTF-8 or nests deeper than kMaxNesting.
  static std::optional<JsonValue> read(std::string_view body);

  // True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
  // nothing above U+10FFFF, no truncated sequence.
  static bool is_valid_utf8(std::string_view text);

  // `text` (valid UTF-8) without leading and trailing characters of the
  // Unicode White_Space property.
  static std::string_view trim_unicode_space(std::string_view text);
};

}  // namespace metering_heartbeat::instancemetadata
