// Renders any metering event that the fuzzer's bytes decode to and checks the
// line: one line of printable ASCII, an object, and read back by the JSON
// parser of Protocol Buffers to an equal event.
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "event/event_line.h"
#include "meteringevents.pb.h"

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view line) {
  std::fprintf(stderr, "%.*s\nline: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(line.size()), line.data());
  std::abort();
}

bool is_printable_ascii(std::string_view line) {
  for (const char c : line) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// A double of -0 counts as set, and the line carries it, but the JSON parser
// takes it for the default and leaves the field unset: such fields are cleared
// before the comparison, everywhere in the message.
void clear_negative_zeros(google::protobuf::Message& message) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection& reflection = *message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection.ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (!field->is_repeated()) {
        clear_negative_zeros(*reflection.MutableMessage(&message, field));
        continue;
      }
      for (int i = 0; i < reflection.FieldSize(message, field); ++i) {
        clear_negative_zeros(*reflection.MutableRepeatedMessage(&message, field, i));
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE && !field->is_repeated() &&
               !field->has_presence()) {
      const double value = reflection.GetDouble(message, field);
      if (value == 0 && std::signbit(value)) reflection.ClearField(&message, field);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Inputs that are not a valid encoding are skipped; the parser's complaints
  // about them would only drown the fuzzer's output.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

// The bytes are read in the wire encoding of Protocol Buffers, which reaches
// every field, oneof member and enumeration number of the schema; decoding
// also guarantees valid UTF-8 texts, which the line writer expects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  meteringevents::MeteringEvent event;
  if (!event.ParseFromArray(data, static_cast<int>(size))) return -1;
  // Unknown fields have no JSON form, so they cannot come back.
  event.DiscardUnknownFields();

  const std::string line = metering_heartbeat::event::render_event_line(event);
  if (line.empty() || line.front() != '{' || line.back() != '}') fail("not an object", line);
  if (!is_printable_ascii(line)) fail("not one line of printable ASCII", line);

  meteringevents::MeteringEvent read_back;
  const auto status = google::protobuf::util::JsonStringToMessage(line, &read_back);
  if (!status.ok()) fail("the JSON parser refuses the line: " + status.ToString(), line);

  google::protobuf::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  std::string differences;
  differencer.ReportDifferencesToString(&differences);
  clear_negative_zeros(event);
  if (!differencer.Compare(event, read_back)) fail("read back differently:\n" + differences, line);
  return 0;
}
