#include "event/event_line.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "event/field_order.h"
#include "event/json_text.h"
#include "text/shortest_decimal.h"

namespace metering_heartbeat::event {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Enough for the system's events, so that a line costs a single allocation.
constexpr std::size_t kReservedLineBytes = 1024;
constexpr int kIndentStep = 2;
// Marks the value of a singular field, where a repeated one has an index.
constexpr int kSingular = -1;
// Deeper than any line of the system's events; deeper gaps are written space by space.
constexpr std::string_view kSpaces = "                                ";

// Enumerations numbered 0, 1, 2 ... in declaration order, as every one of the
// schema is, are looked up by index, sparing a hash lookup per value.
const EnumValueDescriptor* enum_value_by_number(const EnumDescriptor& type, int number) {
  if (number >= 0 && number < type.value_count() && type.value(number)->number() == number) {
    return type.value(number);
  }
  return type.FindValueByNumber(number);
}

// Writes messages as pretty-printed JSON directly in folded form: each line
// break of the layout is written as one space, followed by the indentation of
// the next line.
class FoldedJsonWriter {
 public:
  FoldedJsonWriter(const FieldOrder& order, std::string& out) : order_(order), out_(out) {}

  // `indent` is the indentation of the line on which the object opens.
  void write_message(const Message& message, const Descriptor& type, int indent) {
    const Reflection& reflection = *message.GetReflection();
    const std::size_t opened_at = out_.size();
    out_.push_back('{');
    for (const MemberField& member : order_.fields_by_number(type)) {
      if (member.field->is_repeated()) {
        write_array_member(reflection, message, member, indent + kIndentStep);
      } else {
        write_singular_member(reflection, message, member, indent + kIndentStep);
      }
    }
    if (out_.size() > opened_at + 1) break_line(indent);
    out_.push_back('}');
  }

 private:
  void break_line(int indent) {
    const auto gap = static_cast<std::size_t>(indent) + 1;
    if (gap <= kSpaces.size()) {
      out_.append(kSpaces.data(), gap);
    } else {
      out_.append(gap, ' ');
    }
  }

  // Starts a member on its own line, after a comma unless it is the first of its object.
  void open_member(const MemberField& member, int indent) {
    if (out_.back() != '{') out_.push_back(',');
    break_line(indent);
    out_.append(member.member_prefix);
  }

  // Proto3 presence: a scalar is set when it is not its default (-0.0 counts
  // as set, as in the library), a message when it was assigned.
  static bool is_set(const Reflection& reflection, const Message& message,
                     const FieldDescriptor& field) {
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_BOOL:
        return reflection.GetBool(message, &field);
      case FieldDescriptor::CPPTYPE_INT32:
        return reflection.GetInt32(message, &field) != 0;
      case FieldDescriptor::CPPTYPE_UINT32:
        return reflection.GetUInt32(message, &field) != 0;
      case FieldDescriptor::CPPTYPE_INT64:
        return reflection.GetInt64(message, &field) != 0;
      case FieldDescriptor::CPPTYPE_UINT64:
        return reflection.GetUInt64(message, &field) != 0;
      case FieldDescriptor::CPPTYPE_FLOAT:
        return is_set_number(reflection.GetFloat(message, &field));
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return is_set_number(reflection.GetDouble(message, &field));
      case FieldDescriptor::CPPTYPE_ENUM:
        return reflection.GetEnumValue(message, &field) != 0;
      case FieldDescriptor::CPPTYPE_STRING:
        return reflection.HasField(message, &field);
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return reflection.HasField(message, &field);
    }
    return false;
  }

  template <typename Floating>
  static bool is_set_number(Floating value) {
    return value != 0 || std::signbit(value);
  }

  void write_singular_member(const Reflection& reflection, const Message& message,
                             const MemberField& member, int indent) {
    if (!is_set(reflection, message, *member.field)) return;
    open_member(member, indent);
    write_value(reflection, message, *member.field, kSingular, indent);
  }

  // A repeated field is set when it holds an element; every element is written.
  void write_array_member(const Reflection& reflection, const Message& message,
                          const MemberField& member, int indent) {
    const FieldDescriptor& field = *member.field;
    const int size = reflection.FieldSize(message, &field);
    if (size == 0) return;
    open_member(member, indent);
    out_.push_back('[');
    for (int index = 0; index < size; ++index) {
      if (index > 0) out_.push_back(',');
      break_line(indent + kIndentStep);
      write_value(reflection, message, field, index, indent + kIndentStep);
    }
    break_line(indent);
    out_.push_back(']');
  }

  // The value of a singular field (`index` kSingular) or one element of a
  // repeated one. Every type of field has its case: a new one in the
  // library does not compile here until it has.
  void write_value(const Reflection& reflection, const Message& message,
                   const FieldDescriptor& field, int index, int indent) {
    const bool one = index == kSingular;
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_BOOL:
        out_.append((one ? reflection.GetBool(message, &field)
                         : reflection.GetRepeatedBool(message, &field, index))
                        ? "true"
                        : "false");
        return;
      case FieldDescriptor::CPPTYPE_INT32:
        write_number(one ? reflection.GetInt32(message, &field)
                         : reflection.GetRepeatedInt32(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_UINT32:
        write_number(one ? reflection.GetUInt32(message, &field)
                         : reflection.GetRepeatedUInt32(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_INT64:
        write_quoted_number(one ? reflection.GetInt64(message, &field)
                                : reflection.GetRepeatedInt64(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_UINT64:
        write_quoted_number(one ? reflection.GetUInt64(message, &field)
                                : reflection.GetRepeatedUInt64(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_FLOAT:
        write_floating(one ? reflection.GetFloat(message, &field)
                           : reflection.GetRepeatedFloat(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        write_floating(one ? reflection.GetDouble(message, &field)
                           : reflection.GetRepeatedDouble(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_ENUM:
        write_enum(*field.enum_type(),
                   one ? reflection.GetEnumValue(message, &field)
                       : reflection.GetRepeatedEnumValue(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_STRING:
        write_text(field,
                   one ? reflection.GetStringReference(message, &field, &scratch_)
                       : reflection.GetRepeatedStringReference(message, &field, index, &scratch_));
        return;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        write_message(one ? reflection.GetMessage(message, &field)
                          : reflection.GetRepeatedMessage(message, &field, index),
                      *field.message_type(), indent);
        return;
    }
  }

  // Bytes are base64 text, as the proto3 JSON mapping has them.
  void write_text(const FieldDescriptor& field, const std::string& text) {
    if (field.type() == FieldDescriptor::TYPE_BYTES) {
      out_.push_back('"');
      append_base64(out_, text);
      out_.push_back('"');
    } else {
      append_json_string(out_, text);
    }
  }

  template <typename Number>
  void write_number(Number value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
  }

  // 64-bit integers are JSON strings, which keep every digit for any reader.
  template <typename Number>
  void write_quoted_number(Number value) {
    out_.push_back('"');
    write_number(value);
    out_.push_back('"');
  }

  // Finite values in the shortest form that reads back to the same value of
  // the field's type.
  template <typename Floating>
  void write_floating(Floating value) {
    if (std::isnan(value)) {
      out_.append("\"NaN\"");
    } else if (std::isinf(value)) {
      out_.append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else if constexpr (std::is_same_v<Floating, float>) {
      out_.append(text::shortest_float_decimal(value));
    } else {
      out_.append(text::shortest_decimal(value));
    }
  }

  // An enumeration value by name, or as a bare number when it has none.
  void write_enum(const EnumDescriptor& type, int number) {
    const EnumValueDescriptor* value = enum_value_by_number(type, number);
    if (value == nullptr) {
      write_number(number);
      return;
    }
    out_.push_back('"');
    out_.append(value->name());
    out_.push_back('"');
  }

  const FieldOrder& order_;
  std::string& out_;
  // Holds a text only for string representations that have none to refer to.
  std::string scratch_;
};

}  // namespace

std::string render_event_line(const meteringevents::MeteringEvent& event) {
  return render_event_line(static_cast<const Message&>(event));
}

std::string render_event_line(const Message& message) {
  return render_event_line(message, FieldOrder::for_metering_schema());
}

std::string render_event_line(const Message& message, const FieldOrder& order) {
  std::string line;
  line.reserve(kReservedLineBytes);
  FoldedJsonWriter(order, line).write_message(message, *message.GetDescriptor(), 0);
  return line;
}

}  // namespace metering_heartbeat::event
