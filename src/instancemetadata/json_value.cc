#include "instancemetadata/json_value.h"

#include <nlohmann/json.hpp>

namespace instancemetadata {
namespace {

struct CompactWriter {
  std::string& out;

  void operator()(std::nullptr_t) { out += "null"; }
  void operator()(bool flag) { out += flag ? "true" : "false"; }
  void operator()(const JsonInteger& integer) { out += integer.digits; }
  void operator()(double number) { out += nlohmann::json(number).dump(); }
  void operator()(const std::string& text) { out += nlohmann::json(text).dump(); }
  void operator()(const JsonArray& array) {
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out += ',';
      std::visit(*this, array[i].value);
    }
    out += ']';
  }
  void operator()(const JsonObject& object) {
    out += '{';
    for (size_t i = 0; i < object.members.size(); ++i) {
      if (i > 0) out += ',';
      (*this)(object.members[i].name);
      out += ':';
      std::visit(*this, object.members[i].value.value);
    }
    out += '}';
  }
};

}  // namespace

const JsonValue* JsonObject::find(const std::string& name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

void JsonObject::set(std::string name, JsonValue value) {
  for (auto& member : members) {
    if (member.name == name) {
      member.value = std::move(value);
      return;
    }
  }
  members.push_back({std::move(name), std::move(value)});
}

bool JsonObject::operator==(const JsonObject& other) const { return members == other.members; }

std::string to_compact_json(const JsonValue& value) {
  std::string out;
  std::visit(CompactWriter{out}, value.value);
  return out;
}

}  // namespace instancemetadata
