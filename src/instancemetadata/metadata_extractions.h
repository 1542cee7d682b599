#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "instancemetadata/json_value.h"

namespace metering_heartbeat::instancemetadata {

// The answers of one attempt by index key; a key whose answer was nothing
// (the JSON literal null) is absent.
using RawMetadata = std::map<std::string, JsonValue>;

// The readings every provider's extraction is made of. Each throws
// ExtractionFailure when the answers do not hold what it reads.
class MetadataExtractions {
 public:
  // A path step that reads the first element of an array; other steps name members.
  static constexpr std::string_view FIRST_ELEMENT = "[0]";

  // The value at `path`, whose first step is an index key of `raw_metadata`.
  static const JsonValue& read_path(const RawMetadata& raw_metadata,
                                    std::initializer_list<std::string_view> path);
  // Text stays as it is; any other value goes into the record as its compact JSON text.
  static std::string record_text(const JsonValue& value);
  // `value` for the record, `field` naming where it came from; refused when
  // it is longer than an identity value may be.
  static std::string identity_value(std::string value, std::string_view field);
  // The record's text of the value at `path` (see read_path), within its bound.
  static std::string path_value(const RawMetadata& raw_metadata,
                                std::initializer_list<std::string_view> path);
  // Empty text, zero, false, an empty array or an empty object.
  static bool is_false_like(const JsonValue& value);
  // The part of `text` after its last "/", all of it when it has none.
  static std::string last_segment(const std::string& text);
};

}  // namespace metering_heartbeat::instancemetadata
