#include "instancemetadata/metadata_extractions.h"

#include <initializer_list>
#include <string_view>

#include "instancemetadata/metadata_failures.h"

namespace instancemetadata {

const JsonValue& MetadataExtractions::read_path(const RawMetadata& raw_metadata,
                                                std::initializer_list<std::string_view> path) {
  auto step = path.begin();
  std::string where(*step);
  auto answer = raw_metadata.find(where);
  if (answer == raw_metadata.end()) throw ExtractionFailure("no answer under \"" + where + "\"");
  const JsonValue* current = &answer->second;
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

std::string MetadataExtractions::record_text(const JsonValue& value) {
  if (const std::string* text = value.as_text()) return *text;
  if (const auto* integer = std::get_if<JsonInteger>(&value.value)) return integer->digits;
  return to_compact_json(value);
}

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

std::string MetadataExtractions::last_segment(const std::string& text) {
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace instancemetadata
