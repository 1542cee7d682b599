#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metering_heartbeat::metadatahttp {

// What a metadata request needs of an answer.
struct HttpAnswer {
  int status = 0;
  std::string reason;  // the reason phrase as sent, possibly empty
  std::string body;    // only for a status from 200 to 299
  // The header fields of the final answer, in the order sent.
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field named `name` (names ignore case), or
  // nothing when the answer has none.
  std::optional<std::string> field(std::string_view name) const;
};

// Reads one HTTP/1.x answer as its bytes arrive, with Boost.Beast's response
// parser, within bounds on the status line and headers and on the body.
// Buffers grow with what arrives, never to a length that a header announces;
// each byte of the body is copied once, from the receive buffer into the
// body. Interim answers (every 1xx status but 101) are skipped, up to a
// bound on their number, their heads counting towards the head's bound.
class HttpAnswerParser {
 public:
  // Reads arriving bytes into `room` (at most its size) and returns their
  // number; 0 when the service has closed the connection. May throw.
  using Receive = std::function<size_t(std::span<char> room)>;

  struct Bounds {
    size_t head_bytes;  // status line and headers together; also any chunk line or trailer
    size_t body_bytes;
    size_t interim_answers;  // skipped before the final answer
  };

  explicit HttpAnswerParser(Bounds bounds) : bounds_(bounds) {}

  // The answer whose bytes `receive` hands over. The status is judged as soon
  // as the head is in: for a status outside 200 to 299 the body is not read.
  // Throws TransportError: kHeaderBound, kBodyBound, kLineBound or
  // kInterimBound when a bound is exceeded, kNoCompleteAnswer when the bytes
  // are not well-formed HTTP/1.0 or 1.1 (a 101 among them) or end before the
  // final answer does; and whatever `receive` throws.
  HttpAnswer read(const Receive& receive) const;

 private:
  Bounds bounds_;
};

}  // namespace metering_heartbeat::metadatahttp
