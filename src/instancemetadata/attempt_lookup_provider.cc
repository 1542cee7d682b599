/*
 * Fetches one metadata URL within TIMEOUT_SEC and has AnswerReader interpret the body; an
 * OtherFailure from the reading gains the URL, while a failure of the request leaves as it is.
 */
#include <chrono>

#include "instancemetadata/answer_reader.h"
#include "instancemetadata/instance_metadata_inspector.h"
#include "instancemetadata/metadata_failures.h"

namespace instancemetadata {

std::optional<JsonValue> InstanceMetadataInspector::_attempt_lookup_provider(
    const std::string& url, const HeaderMap& headers) {
  auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(TIMEOUT_SEC));
  std::string body = MetadataHttp::get(url, headers, timeout);
  try {
    return AnswerReader::read(body);
  } catch (const OtherFailure& failure) {
    throw OtherFailure(std::string(failure.what()) + ": GET " + url);
  }
}

}  // namespace instancemetadata
