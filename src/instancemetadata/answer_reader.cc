/*
 * Turns the bytes of a metadata answer into a JsonValue. read() checks the encoding, trims the
 * text and feeds it to the JSON library's event parser, whose events ValueBuilder assembles on its
 * own stack of open containers. A finished value goes through put() into the innermost open
 * container, or becomes the result when none is open. Text that is not JSON is returned as text,
 * while bad encoding and too deep nesting throw OtherFailure.
 */
#include "instancemetadata/answer_reader.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "instancemetadata/metadata_failures.h"
#include "text/utf8.h"

namespace metering_heartbeat::instancemetadata {
namespace {

using Json = nlohmann::json;

// Builds a JsonValue from the reader's events without recursion. Integers
// beyond 64 bits arrive as floating point; their text keeps every digit.
class ValueBuilder : public nlohmann::json_sax<Json> {
 public:
  bool too_deep() const { return too_deep_; }
  std::optional<JsonValue> take_result() { return std::move(result_); }

  bool null() override { return put(JsonValue{nullptr}); }
  bool boolean(bool flag) override { return put(JsonValue{flag}); }
  bool number_integer(number_integer_t number) override {
    return put(JsonValue{JsonInteger{std::to_string(number)}});
  }
  bool number_unsigned(number_unsigned_t number) override {
    return put(JsonValue{JsonInteger{std::to_string(number)}});
  }
  bool number_float(number_float_t number, const string_t& text) override {
    // 18446744073709551616, one above the unsigned 64-bit maximum, contains none of these
    // characters and stays an integer with all its digits; 1e3 contains an 'e' and becomes a
    // floating-point value although it is whole.
    if (text.find_first_of(".eE") == std::string::npos) return put(JsonValue{JsonInteger{text}});
    return put(JsonValue{number});
  }
  bool string(string_t& text) override { return put(JsonValue{std::move(text)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue{JsonObject{}}); }
  bool key(string_t& name) override {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue{JsonArray{}}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    JsonValue container;
    std::string key;  // the member name the next value goes under (objects)
  };

  bool open(JsonValue container) {
    // Tested before the push, so 128 open containers are accepted and the 129th is refused.
    // Returning false stops the parser, and the flag lets read() tell this from a syntax error.
    if (open_.size() >= AnswerReader::kMaxNesting) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(Open{std::move(container), {}});
    return true;
  }

  bool close() {
    // The container is taken off the stack before put() runs, so that it lands in its parent and
    // not in itself. An object passes through from_members just here, once its members are
    // complete.
    JsonValue finished = std::move(open_.back().container);
    open_.pop_back();
    if (auto* object = std::get_if<JsonObject>(&finished.value)) {
      *object = JsonObject::from_members(std::move(object->members));
    }
    return put(std::move(finished));
  }

  bool put(JsonValue value) {
    if (open_.empty()) {
      // A top-level null is "nothing": the result stays empty.
      if (!std::holds_alternative<std::nullptr_t>(value.value)) result_ = std::move(value);
      return true;
    }
    Open& parent = open_.back();
    if (auto* array = std::get_if<JsonArray>(&parent.container.value)) {
      array->push_back(std::move(value));
    } else {
      // key() stored this name before the value began. For a nested container it waits in the
      // parent's entry until close() delivers the finished child.
      std::get<JsonObject>(parent.container.value)
          .members.push_back({std::move(parent.key), std::move(value)});
    }
    return true;
  }

  std::vector<Open> open_;
  std::optional<JsonValue> result_;
  bool too_deep_ = false;
};

// Continuation bytes have the form 10xxxxxx: 0xA0 masks to 0x80 and is one, the lead byte 0xC2
// masks to 0xC0 and is not.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// U+200B and the byte order mark U+FEFF are not in this set, so a leading mark survives the
// trimming and reaches the test in read().
bool is_white_space(uint32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 ||
         code_point == 0xA0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F ||
         code_point == 0x3000;
}

}  // namespace

bool AnswerReader::is_valid_utf8(std::string_view text) {
  return text::Utf8::first_invalid_byte(text) == std::string_view::npos;
}

std::string_view AnswerReader::trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    text::Utf8Sequence first = text::Utf8::next(text, 0);
    if (!is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    // Characters are decoded forwards, so the start of the last one is searched first. For a
    // trailing no-break space, bytes C2 A0, the index steps back from A0 to C2 and both bytes are
    // removed together.
    size_t start = text.size() - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    if (!is_white_space(text::Utf8::next(text, start).code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::optional<JsonValue> AnswerReader::read(std::string_view body) {
  // Must come first, since the trimming below decodes the text as valid UTF-8.
  if (!is_valid_utf8(body)) throw OtherFailure("the answer is not valid UTF-8");
  std::string_view text = trim_unicode_space(body);
  // The JSON reader would skip a byte order mark; a body starting with one is
  // not a single JSON value, so it stays text.
  if (text.starts_with("\xEF\xBB\xBF")) return JsonValue{std::string(text), false};
  ValueBuilder builder;
  if (Json::sax_parse(text, &builder)) return builder.take_result();
  if (builder.too_deep()) {
    throw OtherFailure("the answer is nested more than " + std::to_string(kMaxNesting) +
                       " levels deep");
  }
  return JsonValue{std::string(text), false};
}

}  // namespace metering_heartbeat::instancemetadata
