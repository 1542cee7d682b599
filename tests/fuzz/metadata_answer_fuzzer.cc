// Reads any bytes as the body of a metadata answer: the result is nothing, a
// value or text, or an OtherFailure, and never a crash. A body that is not
// valid UTF-8 always fails. Any value read back from its own compact JSON text
// is the same value, so nothing the reader builds is lost or altered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "instancemetadata/answer_reader.h"
#include "instancemetadata/json_value.h"
#include "instancemetadata/metadata_failures.h"

namespace {

using metering_heartbeat::instancemetadata::AnswerReader;
using metering_heartbeat::instancemetadata::JsonValue;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<JsonValue> answer;
  try {
    answer = AnswerReader::read(body);
  } catch (const metering_heartbeat::instancemetadata::OtherFailure&) {
    return 0;
  }
  if (!AnswerReader::is_valid_utf8(body)) fail("a body that is not UTF-8 was read", body);
  if (!answer) return 0;

  const std::string compact = metering_heartbeat::instancemetadata::to_compact_json(*answer);
  std::optional<JsonValue> again;
  try {
    again = AnswerReader::read(compact);
  } catch (const metering_heartbeat::instancemetadata::OtherFailure&) {
    fail("its own compact JSON is refused", compact);
  }
  if (again != answer) fail("its own compact JSON reads back differently", compact);
  return 0;
}
