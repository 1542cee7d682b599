#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace metering_heartbeat::instancemetadata {

struct JsonValue;
struct JsonMember;

// An integer as its exact decimal text ("-12", "1234567890123456789012345"),
// so that ids longer than 64 bits keep every digit.
struct JsonInteger {
  std::string digits;
  bool operator==(const JsonInteger&) const = default;
};

using JsonArray = std::vector<JsonValue>;

// Members in the order the answer gave them; a repeated name keeps its first
// place and its last value.
// Members are a struct of their own, not a std::pair: a pair's traits need the
// complete JsonValue at once, which clang with libstdc++ refuses here.
struct JsonObject {
  std::vector<JsonMember> members;

  const JsonValue* find(const std::string& name) const;
  // The object of `given`, in its order, with each repeated name at its first
  // place holding its last value. Costs n log n comparisons of names for n
  // members, whatever the names, so that an answer of many names costs
  // about what its length costs.
  static JsonObject from_members(std::vector<JsonMember> given);
  bool operator==(const JsonObject&) const;
};

// One value of a metadata answer. Text answers that are not JSON and the
// content of JSON strings are both held as std::string: readers cannot tell
// them apart. std::nullptr_t is a null inside an array or object; a null at
// the top of an answer means "nothing" and never becomes a JsonValue.
struct JsonValue {
  std::variant<std::nullptr_t, bool, JsonInteger, double, std::string, JsonArray, JsonObject> value;
  // False for an answer that is not JSON, kept as its text: only what a
  // failure says of it depends on that, never the value.
  bool json = true;

  bool operator==(const JsonValue& other) const { return value == other.value; }

  const std::string* as_text() const { return std::get_if<std::string>(&value); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&value); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&value); }
};

struct JsonMember {
  std::string name;
  JsonValue value;

  bool operator==(const JsonMember&) const = default;
};

// The compact JSON text of `value` ("{"a":[1,true]}"); text is quoted.
std::string to_compact_json(const JsonValue& value);

}  // namespace metering_heartbeat::instancemetadata
