#pragma once

#include <google/protobuf/descriptor.h>

#include <span>
#include <string>
#include <vector>

namespace metering_heartbeat::event {

// One field of a message type as the event line writes it: the field and the
// start of its member, the quoted name, the colon and the space.
struct MemberField {
  const google::protobuf::FieldDescriptor* field;
  std::string member_prefix;
};

// The fields of every message type of one schema file in ascending field
// number, computed once, so that a rendering walks them in member order
// without sorting or allocating. Declaration order may differ from number
// order (a field declared early with a high number), and only the number
// decides where a member goes.
class FieldOrder {
 public:
  // Builds the order of every message type declared at the top level of `file`.
  explicit FieldOrder(const google::protobuf::FileDescriptor& file);

  // The table of the metering schema, built on first use; safe from any thread.
  static const FieldOrder& for_metering_schema();

  // The fields of `type` in ascending number. Throws std::invalid_argument when
  // `type` is not declared at the top level of the file the table was built from.
  std::span<const MemberField> fields_by_number(const google::protobuf::Descriptor& type) const;

 private:
  const google::protobuf::FileDescriptor* file_;
  // Indexed by the message type's index in the file.
  std::vector<std::vector<MemberField>> fields_;
};

}  // namespace metering_heartbeat::event
