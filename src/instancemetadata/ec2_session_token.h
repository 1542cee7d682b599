#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "instancemetadata/cloud_provider.h"
#include "instancemetadata/json_value.h"
#include "instancemetadata/lookup_deadline.h"

namespace metering_heartbeat::instancemetadata {

// EC2 instances may require a session token for metadata requests and then
// answer a tokenless GET with 401. Only then is a token asked for and the
// document requested once more with it, within the same attempt. The token is
// a credential: it goes into the one request header and nowhere else.
class Ec2SessionToken {
 public:
  static constexpr const char* kTokenPath = "/latest/api/token";
  static constexpr const char* kTtlHeader = "X-aws-ec2-metadata-token-ttl-seconds";
  static constexpr const char* kTtlSeconds = "21600";
  static constexpr const char* kTokenHeader = "X-aws-ec2-metadata-token";
  // A longer token answer gets no token: it would have to travel in every
  // request header, and a real token is a few dozen bytes.
  static constexpr size_t kMaxTokenBytes = 4 * 1024;

  // Fetches the document at `url` like MetadataRequest::get; on 401, with a
  // token from the same host when one is granted. When none is, the 401
  // stands. Every request is bounded by `deadline`.
  static std::optional<JsonValue> fetch_document(const std::string& url, const HeaderMap& headers,
                                                 const LookupDeadline& deadline);

 private:
  // A token from the service at `authority` ("http://host[:port]"), or
  // nothing when the request fails in any way, its answer is longer than
  // kMaxTokenBytes, or the token is empty or not fit for a header value.
  static std::optional<std::string> request_token(const std::string& authority,
                                                  const LookupDeadline& deadline);
};

}  // namespace metering_heartbeat::instancemetadata
