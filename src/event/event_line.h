#pragma once

#include <google/protobuf/message.h>

#include <string>

#include "event/field_order.h"
#include "meteringevents.pb.h"

namespace metering_heartbeat::event {

// Renders `event` as its event line: the event in the proto3 JSON mapping,
// laid out as a JSON document pretty-printed with two-space indentation whose
// line breaks are each replaced by one space. Members follow the set fields in
// ascending field number. The line is printable ASCII without a line
// terminator. Keeps no state, may run on any thread, and the event must not
// change while it runs. Never fails. Makes one heap allocation, the line's
// buffer, while the line fits in 1024 bytes (the system's events do).
std::string render_event_line(const meteringevents::MeteringEvent& event);

// The same for a message of any type of the metering schema. Throws
// std::invalid_argument for a message whose type is declared elsewhere.
std::string render_event_line(const google::protobuf::Message& message);

// The same for a message of a type declared at the top level of the file
// that `order` was built from. Every scalar type of the proto3 JSON mapping
// is written: 64-bit integers as quoted decimal text, float and double in
// the shortest text that reads back as the field's type (NaN and the
// infinities as quoted names), bytes as base64, enumerations by name.
std::string render_event_line(const google::protobuf::Message& message, const FieldOrder& order);

}  // namespace metering_heartbeat::event
