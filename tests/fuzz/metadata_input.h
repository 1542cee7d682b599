#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "instancemetadata/answer_reader.h"
#include "instancemetadata/azure_vm_provider.h"
#include "instancemetadata/ec2_provider.h"
#include "instancemetadata/gcp_vm_provider.h"
#include "instancemetadata/instance_metadata.h"
#include "instancemetadata/metadata_failures.h"

namespace metering_heartbeat::fuzzing {

// The raw metadata of one attempt from fuzzed bytes: the bytes are split at
// NUL characters into the bodies of the answers under `keys`, in order, each
// read as the fetch reads it. Missing parts leave their keys absent, as does a
// body that is the JSON literal null. Nothing when a body cannot be read: the
// fetch would have failed before any extraction.
inline std::optional<metering_heartbeat::instancemetadata::RawMetadata> raw_metadata_from(
    const uint8_t* data, size_t size, std::initializer_list<const char*> keys) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  metering_heartbeat::instancemetadata::RawMetadata raw_metadata;
  for (const char* key : keys) {
    if (rest.empty()) break;
    const size_t end = rest.find('\0');
    const std::string_view body = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    try {
      if (auto answer = metering_heartbeat::instancemetadata::AnswerReader::read(body)) {
        raw_metadata.emplace(key, std::move(*answer));
      }
    } catch (const metering_heartbeat::instancemetadata::OtherFailure&) {
      return std::nullopt;
    }
  }
  return raw_metadata;
}

// Runs `extract`, which must give a record or fail with an ExtractionFailure.
// The record's texts go into the event, whose line writer expects UTF-8.
template <typename Extract>
void check_extraction(const metering_heartbeat::instancemetadata::RawMetadata& raw_metadata,
                      Extract extract) {
  metering_heartbeat::instancemetadata::InstanceMetadata record;
  try {
    record = extract(raw_metadata);
  } catch (const metering_heartbeat::instancemetadata::ExtractionFailure&) {
    return;
  }
  for (const std::string* text :
       {&record.instance_id, &record.instance_type, &record.instance_ip}) {
    if (!metering_heartbeat::instancemetadata::AnswerReader::is_valid_utf8(*text)) {
      std::fprintf(stderr, "a field of the record is not UTF-8\n");
      std::abort();
    }
  }
}

}  // namespace metering_heartbeat::fuzzing
