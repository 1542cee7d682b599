#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "instancemetadata/cloud_provider.h"
#include "instancemetadata/json_value.h"
#include "instancemetadata/lookup_deadline.h"

namespace metering_heartbeat::instancemetadata {

// The one way the lookup reaches a metadata service: a request through the
// transport (src/metadatahttp), its faults turned into the failure kinds of
// metadata_failures.h. Writes no messages and keeps nothing between calls.
class MetadataRequest {
 public:
  // The value of the answer to GET `url` (AnswerReader), or nothing for a
  // JSON null. Throws HttpErrorStatus for a status outside 200 to 299,
  // ConnectionFailure when the service cannot be reached, OtherFailure for
  // anything after the connection was made.
  // The request is bounded by `deadline.next_request()`.
  static std::optional<JsonValue> get(const std::string& url, const HeaderMap& headers,
                                      const LookupDeadline& deadline);
  // get, and an answer of any status without each of `reply_fields` (name
  // and exact value) is an OtherFailure too.
  static std::optional<JsonValue> get_marked(const std::string& url, const HeaderMap& headers,
                                             const LookupDeadline& deadline,
                                             const HeaderMap& reply_fields);
  // The body of a 2xx answer to PUT `url` without a body, at most
  // `body_bytes` long; throws like get.
  static std::string put(const std::string& url, const HeaderMap& headers,
                         const LookupDeadline& deadline, size_t body_bytes);
  // "http://host[:port]" of `url`. Throws ConnectionFailure for a URL that
  // cannot be asked.
  static std::string authority(const std::string& url);
  // The first IPv4 address of the machine's own host name, waiting at most
  // `limit`. Throws ExtractionFailure when it cannot be had in time.
  static std::string own_host_ipv4(std::chrono::microseconds limit);
};

}  // namespace metering_heartbeat::instancemetadata
