#include "instancemetadata/json_value.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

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

JsonObject JsonObject::from_members(std::vector<JsonMember> given) {
  // First the place of each name's first member, while the names stay put
  // for the views; then the members move.
  std::vector<size_t> first(given.size());
  {
    std::unordered_map<std::string_view, size_t> first_of_name;
    first_of_name.reserve(given.size());
    for (size_t index = 0; index < given.size(); ++index) {
      first[index] = first_of_name.try_emplace(given[index].name, index).first->second;
    }
  }
  JsonObject object;
  object.members.reserve(given.size());
  std::vector<size_t> place(given.size());
  for (size_t index = 0; index < given.size(); ++index) {
    if (first[index] == index) {
      place[index] = object.members.size();
      object.members.push_back(std::move(given[index]));
    } else {
      object.members[place[first[index]]].value = std::move(given[index].value);
    }
  }
  return object;
}

bool JsonObject::operator==(const JsonObject& other) const { return members == other.members; }

std::string to_compact_json(const JsonValue& value) {
  std::string out;
  std::visit(CompactWriter{out}, value.value);
  return out;
}

}  // namespace instancemetadata
