#include "instancemetadata/json_value.h"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <numeric>

namespace metering_heartbeat::instancemetadata {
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

// For each member, the index of the first member with its name. Sorting
// keeps the cost at n log n comparisons whatever the names are, where a hash
// table would let an answer of names chosen to collide take it back to n².
std::vector<size_t> first_of_each_name(const std::vector<JsonMember>& members) {
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t left, size_t right) {
    const int compared = members[left].name.compare(members[right].name);
    return compared < 0 || (compared == 0 && left < right);
  });
  std::vector<size_t> first(members.size());
  for (size_t at = 0; at < order.size(); ++at) {
    const bool opens_a_name = at == 0 || members[order[at - 1]].name != members[order[at]].name;
    first[order[at]] = opens_a_name ? order[at] : first[order[at - 1]];
  }
  return first;
}

}  // namespace

const JsonValue* JsonObject::find(const std::string& name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

JsonObject JsonObject::from_members(std::vector<JsonMember> given) {
  if (given.size() < 2) return JsonObject{std::move(given)};
  const std::vector<size_t> first = first_of_each_name(given);
  // Members keep their order and move down over the repeated ones; a member
  // moves only to a place that no later member is read from.
  size_t kept = 0;
  std::vector<size_t> place(given.size());
  for (size_t index = 0; index < given.size(); ++index) {
    if (first[index] != index) {
      given[place[first[index]]].value = std::move(given[index].value);
      continue;
    }
    place[index] = kept;
    if (kept != index) given[kept] = std::move(given[index]);
    ++kept;
  }
  given.erase(given.begin() + static_cast<std::ptrdiff_t>(kept), given.end());
  return JsonObject{std::move(given)};
}

bool JsonObject::operator==(const JsonObject& other) const { return members == other.members; }

std::string to_compact_json(const JsonValue& value) {
  std::string out;
  std::visit(CompactWriter{out}, value.value);
  return out;
}

}  // namespace metering_heartbeat::instancemetadata
