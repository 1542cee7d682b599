#include "event/event_line.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "event/field_order.h"
#include "event/json_text.h"

namespace event {
namespace {

using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Enough for the system's events, so that a line costs a single allocation.
constexpr std::size_t kReservedLineBytes = 1024;
constexpr int kIndentStep = 2;
// Marks a singular field where a repeated field's element index would go.
constexpr int kSingular = -1;

// Enumerations numbered 0, 1, 2 ... in declaration order, as every one of the
// schema is, are looked up by index, sparing a hash lookup per value.
const EnumValueDescriptor* enum_value_by_number(const EnumDescriptor& type, int number) {
  if (number >= 0 && number < type.value_count() && type.value(number)->number() == number) {
    return type.value(number);
  }
  return type.FindValueByNumber(number);
}

bool is_set(const Reflection& reflection, const Message& message, const FieldDescriptor& field) {
  return field.is_repeated() ? reflection.FieldSize(message, &field) > 0
                             : reflection.HasField(message, &field);
}

// Writes messages as pretty-printed JSON directly in folded form: each line
// break of the layout is written as one space, followed by the indentation of
// the next line.
class FoldedJsonWriter {
 public:
  FoldedJsonWriter(const FieldOrder& order, std::string& out) : order_(order), out_(out) {}

  // `indent` is the indentation of the line on which the object opens.
  void write_message(const Message& message, int indent) {
    const Reflection& reflection = *message.GetReflection();
    bool empty = true;
    out_.push_back('{');
    for (const MemberField& member : order_.fields_by_number(*message.GetDescriptor())) {
      const FieldDescriptor& field = *member.field;
      if (!is_set(reflection, message, field)) continue;
      if (!empty) out_.push_back(',');
      empty = false;
      break_line(indent + kIndentStep);
      out_.append(member.member_prefix);
      if (field.is_repeated()) {
        write_array(reflection, message, field, indent + kIndentStep);
      } else {
        write_value(reflection, message, field, kSingular, indent + kIndentStep);
      }
    }
    if (!empty) break_line(indent);
    out_.push_back('}');
  }

 private:
  void break_line(int indent) {
    out_.push_back(' ');
    out_.append(static_cast<std::size_t>(indent), ' ');
  }

  // Only called for a set repeated field, which has at least one element.
  void write_array(const Reflection& reflection, const Message& message,
                   const FieldDescriptor& field, int indent) {
    const int size = reflection.FieldSize(message, &field);
    out_.push_back('[');
    for (int index = 0; index < size; ++index) {
      if (index > 0) out_.push_back(',');
      break_line(indent + kIndentStep);
      write_value(reflection, message, field, index, indent + kIndentStep);
    }
    break_line(indent);
    out_.push_back(']');
  }

  // Writes the singular value of `field`, or its element `index`.
  void write_value(const Reflection& reflection, const Message& message,
                   const FieldDescriptor& field, int index, int indent) {
    const bool singular = index == kSingular;
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        append_json_string(
            out_, singular
                      ? reflection.GetStringReference(message, &field, &scratch_)
                      : reflection.GetRepeatedStringReference(message, &field, index, &scratch_));
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        write_number(singular ? reflection.GetInt32(message, &field)
                              : reflection.GetRepeatedInt32(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        out_.push_back('"');
        write_number(singular ? reflection.GetUInt64(message, &field)
                              : reflection.GetRepeatedUInt64(message, &field, index));
        out_.push_back('"');
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        write_double(singular ? reflection.GetDouble(message, &field)
                              : reflection.GetRepeatedDouble(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        write_enum(*field.enum_type(),
                   singular ? reflection.GetEnumValue(message, &field)
                            : reflection.GetRepeatedEnumValue(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        write_message(singular ? reflection.GetMessage(message, &field)
                               : reflection.GetRepeatedMessage(message, &field, index),
                      indent);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_BOOL:
      case FieldDescriptor::CPPTYPE_FLOAT:
        throw std::invalid_argument("the metering schema has no field of the type of " +
                                    field.full_name());
    }
  }

  template <typename Number>
  void write_number(Number value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
  }

  // Finite values in the shortest form that reads back to the same double.
  void write_double(double value) {
    if (std::isnan(value)) {
      out_.append("\"NaN\"");
    } else if (std::isinf(value)) {
      out_.append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else {
      write_number(value);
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
  FoldedJsonWriter(FieldOrder::for_metering_schema(), line).write_message(message, 0);
  return line;
}

}  // namespace event
