#include "instancemetadata/metadata_extractions.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "instancemetadata/host_resolution.h"
#include "instancemetadata/metadata_failures.h"

namespace instancemetadata {
namespace {

// A path step that reads the first element of an array; other steps name members.
constexpr std::string_view kFirstElement = "[0]";

// The value at `path`, whose first step is an index key of `raw_metadata`.
const JsonValue& read_path(const RawMetadata& raw_metadata,
                           std::initializer_list<std::string_view> path) {
  auto step = path.begin();
  std::string where(*step);
  auto answer = raw_metadata.find(where);
  if (answer == raw_metadata.end()) throw ExtractionFailure("no answer under \"" + where + "\"");
  const JsonValue* current = &answer->second;
  for (++step; step != path.end(); ++step) {
    if (*step == kFirstElement) {
      const JsonArray* array = current->as_array();
      if (array == nullptr || array->empty()) {
        throw ExtractionFailure(where + " is not a non-empty array");
      }
      current = &array->front();
      where += kFirstElement;
      continue;
    }
    const JsonObject* object = current->as_object();
    if (object == nullptr) throw ExtractionFailure(where + " is not an object");
    current = object->find(std::string(*step));
    if (current == nullptr) {
      throw ExtractionFailure(where + " has no member \"" + std::string(*step) + "\"");
    }
    where += '.';
    where += *step;
  }
  return *current;
}

// Text stays as it is; any other value goes into the record as its compact JSON text.
std::string record_text(const JsonValue& value) {
  if (const std::string* text = value.as_text()) return *text;
  if (const auto* integer = std::get_if<JsonInteger>(&value.value)) return integer->digits;
  return to_compact_json(value);
}

// Real ids, machine types and addresses are a few dozen bytes. Each value goes
// into every heartbeat line, so a longer one would inflate them all (and have
// the file rotate at every line once a line outgrows MaxBytes).
constexpr size_t kMaxIdentityBytes = 1024;

// `value` for the record, `field` naming where it came from.
std::string identity_value(std::string value, std::string_view field) {
  if (value.size() > kMaxIdentityBytes) {
    throw ExtractionFailure(std::string(field) + " holds " + std::to_string(value.size()) +
                            " bytes, more than the " + std::to_string(kMaxIdentityBytes) +
                            " an identity value may hold");
  }
  return value;
}

// The record's text of the value at `path` (see read_path), within its bound.
std::string path_value(const RawMetadata& raw_metadata,
                       std::initializer_list<std::string_view> path) {
  std::string field;
  for (std::string_view step : path) {
    if (!field.empty() && step != kFirstElement) field += '.';
    field += step;
  }
  return identity_value(record_text(read_path(raw_metadata, path)), field);
}

// Empty text, zero, false, an empty array or an empty object.
bool is_false_like(const JsonValue& value) {
  struct {
    bool operator()(std::nullptr_t) const { return false; }
    bool operator()(bool flag) const { return !flag; }
    bool operator()(const JsonInteger& integer) const { return integer.digits == "0"; }
    bool operator()(double number) const { return number == 0; }
    bool operator()(const std::string& text) const { return text.empty(); }
    bool operator()(const JsonArray& array) const { return array.empty(); }
    bool operator()(const JsonObject& object) const { return object.members.empty(); }
  } visitor;
  return std::visit(visitor, value.value);
}

std::string last_segment(const std::string& text) {
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

InstanceMetadata MetadataExtractions::ec2(const RawMetadata& raw_metadata) {
  return {path_value(raw_metadata, {"all", "instanceId"}),
          path_value(raw_metadata, {"all", "instanceType"}),
          path_value(raw_metadata, {"all", "privateIp"})};
}

InstanceMetadata MetadataExtractions::azure_vm(const RawMetadata& raw_metadata) {
  return {path_value(raw_metadata, {"all", "compute", "vmId"}),
          path_value(raw_metadata, {"all", "compute", "vmSize"}),
          path_value(raw_metadata, {"all", "network", "interface", kFirstElement, "ipv4",
                                    "ipAddress", kFirstElement, "privateIpAddress"})};
}

// The order of the steps shows in failures: "machine-type" is judged first,
// and "id" is read only after the host-name fallback for "ip" has run.
InstanceMetadata MetadataExtractions::gcp_vm(const RawMetadata& raw_metadata) {
  const std::string* machine_type = read_path(raw_metadata, {"machine-type"}).as_text();
  if (machine_type == nullptr) throw ExtractionFailure("\"machine-type\" is not text");
  std::string instance_type = identity_value(last_segment(*machine_type), "machine-type");

  const JsonValue& ip_answer = read_path(raw_metadata, {"ip"});
  std::string instance_ip = is_false_like(ip_answer) ? HostResolution::own_host_ipv4()
                                                     : identity_value(record_text(ip_answer), "ip");

  std::string instance_id = path_value(raw_metadata, {"id"});
  return {instance_id, instance_type, instance_ip};
}

}  // namespace instancemetadata
