/*
 * Prepares, for the top-level message types of one schema file, their fields sorted by number with
 * the opening text of each member ready-made. The constructor fills the tables in the file's own
 * type order, so that fields_by_number finds one by the type's index alone. The spans it returns
 * point into the FieldOrder and must not outlive it.
 */
#include "event/field_order.h"

#include <algorithm>
#include <stdexcept>

#include "meteringevents.pb.h"

namespace metering_heartbeat::event {

using google::protobuf::Descriptor;

namespace {

std::vector<MemberField> members_by_number(const Descriptor& type) {
  std::vector<MemberField> members;
  for (int i = 0; i < type.field_count(); ++i) {
    const auto* field = type.field(i);
    members.push_back({field, '"' + field->json_name() + "\": "});
  }
  std::sort(members.begin(), members.end(), [](const MemberField& a, const MemberField& b) {
    return a.field->number() < b.field->number();
  });
  return members;
}

}  // namespace

FieldOrder::FieldOrder(const google::protobuf::FileDescriptor& file) : file_(&file) {
  for (int i = 0; i < file.message_type_count(); ++i) {
    fields_.push_back(members_by_number(*file.message_type(i)));
  }
}

const FieldOrder& FieldOrder::for_metering_schema() {
  static const FieldOrder order(*meteringevents::MeteringEvent::descriptor()->file());
  return order;
}

std::span<const MemberField> FieldOrder::fields_by_number(const Descriptor& type) const {
  // A nested type's index counts within its parent, so without this check index 0 there would
  // fetch the fields of the file's first type.
  if (type.file() != file_ || type.containing_type() != nullptr) {
    throw std::invalid_argument("not a message type of " + file_->name() + ": " + type.full_name());
  }
  return fields_[static_cast<std::size_t>(type.index())];
}

}  // namespace metering_heartbeat::event
