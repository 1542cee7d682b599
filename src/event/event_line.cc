#include "event/event_line.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "base/shortest_decimal.h"
#include "event/field_order.h"
#include "event/json_text.h"

namespace event {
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
  void write_singular_member(const Reflection& reflection, const Message& message,
                             const MemberField& member, int indent) {
    const FieldDescriptor& field = *member.field;
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string& text = reflection.GetStringReference(message, &field, &scratch_);
        if (text.empty()) return;
        open_member(member, indent);
        append_json_string(out_, text);
        return;
      }
      case FieldDescriptor::CPPTYPE_INT32: {
        const std::int32_t value = reflection.GetInt32(message, &field);
        if (value == 0) return;
        open_member(member, indent);
        write_number(value);
        return;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        const std::uint64_t value = reflection.GetUInt64(message, &field);
        if (value == 0) return;
        open_member(member, indent);
        write_quoted_number(value);
        return;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        const double value = reflection.GetDouble(message, &field);
        if (value == 0 && !std::signbit(value)) return;
        open_member(member, indent);
        write_double(value);
        return;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        const int value = reflection.GetEnumValue(message, &field);
        if (value == 0) return;
        open_member(member, indent);
        write_enum(*field.enum_type(), value);
        return;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (!reflection.HasField(message, &field)) return;
        open_member(member, indent);
        write_message(reflection.GetMessage(message, &field), *field.message_type(), indent);
        return;
      default:
        reject(field);
    }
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
      write_element(reflection, message, field, index, indent + kIndentStep);
    }
    break_line(indent);
    out_.push_back(']');
  }

  void write_element(const Reflection& reflection, const Message& message,
                     const FieldDescriptor& field, int index, int indent) {
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        append_json_string(
            out_, reflection.GetRepeatedStringReference(message, &field, index, &scratch_));
        return;
      case FieldDescriptor::CPPTYPE_INT32:
        write_number(reflection.GetRepeatedInt32(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_UINT64:
        write_quoted_number(reflection.GetRepeatedUInt64(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        write_double(reflection.GetRepeatedDouble(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_ENUM:
        write_enum(*field.enum_type(), reflection.GetRepeatedEnumValue(message, &field, index));
        return;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        write_message(reflection.GetRepeatedMessage(message, &field, index), *field.message_type(),
                      indent);
        return;
      default:
        reject(field);
    }
  }

  [[noreturn]] static void reject(const FieldDescriptor& field) {
    throw std::invalid_argument("the metering schema has no field of the type of " +
                                field.full_name());
  }

  template <typename Number>
  void write_number(Number value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
  }

  // 64-bit integers are JSON strings, which keep every digit for any reader.
  void write_quoted_number(std::uint64_t value) {
    out_.push_back('"');
    write_number(value);
    out_.push_back('"');
  }

  // Finite values in the shortest form that reads back to the same double.
  void write_double(double value) {
    if (std::isnan(value)) {
      out_.append("\"NaN\"");
    } else if (std::isinf(value)) {
      out_.append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else {
      out_.append(heartbeat::shortest_decimal(value));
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
  std::string line;
  line.reserve(kReservedLineBytes);
  FoldedJsonWriter(FieldOrder::for_metering_schema(), line)
      .write_message(message, *message.GetDescriptor(), 0);
  return line;
}

}  // namespace event
