#include "instancemetadata/ec2_session_token.h"

#include <algorithm>
#include <chrono>

#include "instancemetadata/instance_metadata_inspector.h"
#include "instancemetadata/metadata_failures.h"

namespace instancemetadata {
namespace {

// A token goes into a header line, so control characters and spaces could
// forge further headers; only visible ASCII is accepted.
bool is_header_safe(const std::string& token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::optional<JsonValue> Ec2SessionToken::fetch_document(const std::string& url,
                                                         const HeaderMap& headers) {
  try {
    return InstanceMetadataInspector::_attempt_lookup_provider(url, headers);
  } catch (const HttpErrorStatus& status) {
    if (status.code() != 401) throw;
    std::optional<std::string> token = request_token(HttpUrl::parse(url).authority);
    if (!token) throw;
    HeaderMap with_token = headers;
    with_token[kTokenHeader] = *token;
    return InstanceMetadataInspector::_attempt_lookup_provider(url, with_token);
  }
}

std::optional<std::string> Ec2SessionToken::request_token(const std::string& authority) {
  auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(InstanceMetadataInspector::TIMEOUT_SEC));
  std::string token;
  try {
    token = MetadataHttp::put(authority + kTokenPath, {{kTtlHeader, kTtlSeconds}},
                              {.wait = timeout, .body_bytes = kMaxTokenBytes});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (token.empty() || !is_header_safe(token)) return std::nullopt;
  return token;
}

}  // namespace instancemetadata
