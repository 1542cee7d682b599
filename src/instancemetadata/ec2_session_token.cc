/*
 * Fetches the EC2 identity document, first without a token and, after a 401, once more with one.
 * Both GETs and the token request share the caller's deadline, so the retry does not extend the
 * attempt.
 */
#include "instancemetadata/ec2_session_token.h"

#include <algorithm>

#include "instancemetadata/metadata_failures.h"
#include "instancemetadata/metadata_request.h"

namespace metering_heartbeat::instancemetadata {
namespace {

// A token goes into a header line, so control characters and spaces could
// forge further headers; only visible ASCII is accepted.
bool is_header_safe(const std::string& token) {
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the lower
  // bound, otherwise the upper.
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::optional<JsonValue> Ec2SessionToken::fetch_document(const std::string& url,
                                                         const HeaderMap& headers,
                                                         const LookupDeadline& deadline) {
  try {
    return MetadataRequest::get(url, headers, deadline);
  } catch (const HttpErrorStatus& status) {
    if (status.code() != 401) throw;
    std::optional<std::string> token = request_token(MetadataRequest::authority(url), deadline);
    // Rethrows the 401 being handled; request_token has already swallowed its own failure. A
    // second 401 from the GET below also leaves, as this handler does not cover it.
    if (!token) throw;
    HeaderMap with_token = headers;
    with_token[kTokenHeader] = *token;
    return MetadataRequest::get(url, with_token, deadline);
  }
}

std::optional<std::string> Ec2SessionToken::request_token(const std::string& authority,
                                                          const LookupDeadline& deadline) {
  std::string token;
  try {
    token = MetadataRequest::put(authority + kTokenPath, {{kTtlHeader, kTtlSeconds}}, deadline,
                                 kMaxTokenBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (token.empty() || !is_header_safe(token)) return std::nullopt;
  return token;
}

}  // namespace metering_heartbeat::instancemetadata
