/*
 * Reads single values out of the answers of one attempt and makes them fit for the record.
 * path_value chains the steps: read_path walks to the value, record_text turns it into text and
 * identity_value checks its length. An answer of the wrong shape ends in an ExtractionFailure that
 * names the place reached. No state is kept between calls.
 */
#include "instancemetadata/metadata_extractions.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "instancemetadata/metadata_failures.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::instancemetadata {
namespace {

// Real ids, machine types and addresses are a few dozen bytes. Each value goes
// into every heartbeat line, so a longer one would inflate them all (and have
// the file rotate at every line once a line outgrows MaxBytes).
constexpr size_t kMaxIdentityBytes = 1024;

}  // namespace

// The result refers into `raw_metadata`, which must outlive it. `path` needs at least one step, as
// the first is read unconditionally.
const JsonValue& MetadataExtractions::read_path(const RawMetadata& raw_metadata,
                                                std::initializer_list<std::string_view> path) {
  auto step = path.begin();
  std::string where(*step);
  auto answer = raw_metadata.find(where);
  if (answer == raw_metadata.end()) throw ExtractionFailure("no answer under \"" + where + "\"");
  const JsonValue* current = &answer->second;
  // `where` grows with the walk, so that a failure names the part already read: after the steps
  // "a", "b" and "[0]" it is "a.b[0]".
  for (++step; step != path.end(); ++step) {
    if (*step == FIRST_ELEMENT) {
      const JsonArray* array = current->as_array();
      if (array == nullptr || array->empty()) {
        throw ExtractionFailure(where + " is not a non-empty array");
      }
      current = &array->front();
      where += FIRST_ELEMENT;
      continue;
    }
    const JsonObject* object = current->as_object();
    // Tested before the general case, because text that is not JSON is no object either and would
    // get the less telling message. Such an answer is held as a string, so as_text() is not null
    // here.
    if (object == nullptr && !current->json) {
      throw ExtractionFailure(where + " is not JSON: the answer is the text " +
                              text::quoted_excerpt(*current->as_text()));
    }
    if (object == nullptr) throw ExtractionFailure(where + " is not an object");
    current = object->find(std::string(*step));
    if (current == nullptr) {
      throw ExtractionFailure(where + " has no member \"" + std::string(*step) + "\"");
    }
    where += '.';
    where += *step;
  }
  return *current;
}

// Only text at the top loses its quotes: the JSON string "a" gives a, while the array ["a"] gives
// ["a"].
std::string MetadataExtractions::record_text(const JsonValue& value) {
  if (const std::string* text = value.as_text()) return *text;
  if (const auto* integer = std::get_if<JsonInteger>(&value.value)) return integer->digits;
  return to_compact_json(value);
}

std::string MetadataExtractions::identity_value(std::string value, std::string_view field) {
  // Counts bytes, not characters: 1024 pass and 1025 are refused. The message gives the size and
  // leaves the long value out.
  if (value.size() > kMaxIdentityBytes) {
    throw ExtractionFailure(std::string(field) + " holds " + std::to_string(value.size()) +
                            " bytes, more than the " + std::to_string(kMaxIdentityBytes) +
                            " an identity value may hold");
  }
  return value;
}

std::string MetadataExtractions::path_value(const RawMetadata& raw_metadata,
                                            std::initializer_list<std::string_view> path) {
  std::string field;
  for (std::string_view step : path) {
    // Spells the path as read_path does, with no dot before an array step.
    if (!field.empty() && step != FIRST_ELEMENT) field += '.';
    field += step;
  }
  return identity_value(record_text(read_path(raw_metadata, path)), field);
}

// A null is not false-like, and neither is the text "0" or "false": text counts only when it is
// empty.
bool MetadataExtractions::is_false_like(const JsonValue& value) {
  struct {
    bool operator()(std::nullptr_t) const { return false; }
    bool operator()(bool flag) const { return !flag; }
    bool operator()(const JsonInteger& integer) const { return integer.digits == "0"; }
    bool operator()(double number) const { return number == 0; }
    bool operator()(const std::string& text) const { return text.empty(); }
    bool operator()(const JsonArray& array) const { return array.empty(); }
    bool operator()(const JsonObject& object) const { return object.members.empty(); }
  } visitor;
  return std::visit(visitor, value.value);
}

// "zones/a" gives "a", and text that ends in "/" gives empty text.
std::string MetadataExtractions::last_segment(const std::string& text) {
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace metering_heartbeat::instancemetadata
