// Reads any bytes as the whole answer to a metadata request, through the
// parser the requests use, and the body of a 2xx answer through the answer
// reader, as the fetch does. Never a crash; a body never longer than its
// bound; an interim answer (1xx) never the answer; and the same answer or failure
// whether the bytes come at once or in small pieces, since a service decides
// how its bytes are split. Which failure it is may depend on the split when
// an answer is malformed as well as past a bound, since the parser may come
// upon either first (a malformed chunk extension is even read again, its
// chunk counted again towards the body's bound, each time more bytes come).
// The bounds are small, so that short inputs reach them; their edges are the
// same code at any size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "instancemetadata/answer_reader.h"
#include "instancemetadata/metadata_failures.h"
#include "metadatahttp/http_answer_parser.h"
#include "metadatahttp/transport_fault.h"

namespace {

using metering_heartbeat::metadatahttp::HttpAnswer;
using metering_heartbeat::metadatahttp::HttpAnswerParser;
using metering_heartbeat::metadatahttp::TransportError;
using metering_heartbeat::metadatahttp::TransportFault;

constexpr HttpAnswerParser::Bounds kBounds{512, 2048, 3};

// An answer as status, reason and body, or the fault that ended it.
struct Outcome {
  std::optional<TransportFault> fault;
  HttpAnswer answer;

  bool same_as(const Outcome& other) const {
    if (fault || other.fault) return fault && other.fault;
    return std::tie(answer.status, answer.reason, answer.body) ==
           std::tie(other.answer.status, other.answer.reason, other.answer.body);
  }
};

// Reads `bytes`, handing them over in pieces whose sizes cycle through `pieces`.
Outcome read_in_pieces(std::string_view bytes, std::span<const size_t> pieces) {
  size_t offset = 0;
  size_t turn = 0;
  auto receive = [&](std::span<char> room) {
    size_t count = std::min({pieces[turn++ % pieces.size()], room.size(), bytes.size() - offset});
    std::memcpy(room.data(), bytes.data() + offset, count);
    offset += count;
    return count;
  };
  Outcome outcome;
  try {
    outcome.answer = HttpAnswerParser(kBounds).read(receive);
  } catch (const TransportError& error) {
    outcome.fault = error.fault();
  }
  return outcome;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr size_t kAtOnce[] = {SIZE_MAX};
  constexpr size_t kSmallPieces[] = {1, 2, 3, 5, 8, 13};
  const Outcome whole = read_in_pieces(bytes, kAtOnce);
  if (!read_in_pieces(bytes, kSmallPieces).same_as(whole)) fail("small pieces read differently");
  if (whole.fault) return 0;

  const HttpAnswer& answer = whole.answer;
  if (answer.status >= 100 && answer.status <= 199) fail("a 1xx status became the answer");
  if (answer.body.size() > kBounds.body_bytes) fail("a body longer than its bound");
  if (answer.status < 200 || answer.status > 299) {
    if (!answer.body.empty()) fail("the body of an error status was read");
    return 0;
  }
  try {
    metering_heartbeat::instancemetadata::AnswerReader::read(answer.body);
  } catch (const metering_heartbeat::instancemetadata::OtherFailure&) {
  }
  return 0;
}
