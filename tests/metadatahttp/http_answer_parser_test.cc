// The reading of an HTTP answer from its bytes, without a socket: what each
// answer yields or which fault it is, the same whether its bytes come at once,
// one by one or in small pieces, and each bound exactly at its edge.
#include "metadatahttp/http_answer_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "metadatahttp/transport_fault.h"

namespace metering_heartbeat::metadatahttp {
namespace {

// Limits the heads of one reading taken together, interim ones included. The same size limits a
// chunk line with its extension and the trailer, but those fail as kLineBound instead of
// kHeaderBound.
constexpr size_t kHeadBound = 64 * 1024;
constexpr size_t kBodyBound = 1024 * 1024;
// Eight interim answers are skipped; a ninth is a fault even if a complete answer follows.
constexpr size_t kInterimBound = 8;

// Expects either an answer or a fault. With a fault, status, reason and body keep their defaults,
// because the test then compares them with an HttpAnswer that was never assigned.
struct AnswerCase {
  std::string name;
  std::string bytes;  // everything the service sends before it closes
  int status = 0;
  // The text after the code exactly as sent, double blanks included; it is empty for both "503 "
  // and a bare "503".
  std::string reason = "";
  // Also empty for an error status or a 204 that announces a length: the 500 case promises 100
  // bytes, sends none, and is still a complete answer.
  std::string body = "";
  std::optional<TransportFault> fault = std::nullopt;  // instead of an answer
  std::string description = "";                        // of a kNoCompleteAnswer: what happened
};

AnswerCase fails(std::string name, std::string bytes, TransportFault fault,
                 std::string description = "") {
  return {std::move(name), std::move(bytes), 0, "", "", fault, std::move(description)};
}

// An answer that the service ends by closing before it is complete.
AnswerCase cut_short(std::string name, std::string bytes) {
  // The size has to be taken before the next statement moves the bytes away. It counts everything
  // sent, interim answers included: "HTTP/1.1 200 OK", its line end and "Content-Le" make 15 + 2 +
  // 10 = 27 bytes.
  std::string description =
      "the connection was closed after " + std::to_string(bytes.size()) + " bytes";
  return fails(std::move(name), std::move(bytes), TransportFault::kNoCompleteAnswer, description);
}

// A head of exactly `size` bytes announcing an empty body.
std::string head_of_size(size_t size) {
  // The fixed parts take 27 and 23 bytes, so a head of 65536 bytes gets 65486 filler letters. A
  // size below 50 would wrap around in the unsigned subtraction.
  const std::string start = "HTTP/1.1 200 OK\r\nX-Filler: ";
  const std::string end = "\r\nContent-Length: 0\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'f') + end;
}

std::string with_length(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the whole body as one chunk. The body must not be empty: its size line would be "0", which
// already is the final chunk, so EmptyChunkedBody spells out its bytes instead.
std::string chunked(const std::string& body) {
  char size[32];
  // Chunk sizes are hexadecimal: kFullBody, 1048576 bytes long, is announced as 100000.
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
         body + "\r\n0\r\n\r\n";
}

// `count` interim answers of every kind that is skipped, in turn.
std::string interim_answers(size_t count) {
  // The kinds differ in code, in having a header field, in an empty reason and in the HTTP
  // version. Eight answers use each kind twice; the ninth is a 100 Continue again.
  const std::string kinds[] = {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
                               "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n",
                               "HTTP/1.0 199 \r\n\r\n"};
  std::string bytes;
  for (size_t index = 0; index < count; ++index) bytes += kinds[index % std::size(kinds)];
  return bytes;
}

// This and the two bodies below must stay above kCases, since globals of one source file are
// initialised in the order of their definitions and kCases copies from them.
const std::string kEarlyHints = "HTTP/1.1 103 Early Hints\r\n\r\n";

const std::string kFullBody(kBodyBound, 'b');
const std::string kOverBody(kBodyBound + 1, 'b');

// Fault positions count from 1 over all bytes received. kEarlyHints has 28 bytes, so the 101 after
// it is reported at byte 29. In BadChunkSize the head takes 47 bytes, "3" with its line end 3 and
// "abc" 3 more, so the fault is at byte 54, the line end before "zz", not at "zz" itself.
// InterimHeadsCountTowardsTheBound adds a 25-byte interim head to one of 65536 - 24 bytes, which
// is 65537, one over the bound.
const AnswerCase kCases[] = {
    {"ContentLength", with_length("hello"), 200, "OK", "hello"},
    {"BodyUntilClose", "HTTP/1.0 200 OK\r\n\r\nabc", 200, "OK", "abc"},
    {"ChunkedWithExtensionAndTrailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;note=x\r\nabc\r\n2\r\nde\r\n0\r\n"
     "X-Trailer: t\r\n\r\n",
     200, "OK", "abcde"},
    {"InterimContinueSkipped",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-Note: 1\r\n\r\n" + with_length("x"),
     200, "OK", "x"},
    {"EarlyHintsSkipped", kEarlyHints + with_length("x"), 200, "OK", "x"},
    {"ProcessingSkipped", "HTTP/1.1 102 Processing\r\n\r\n" + with_length("x"), 200, "OK", "x"},
    {"InterimAnswersAtTheirBound", interim_answers(kInterimBound) + with_length("x"), 200, "OK",
     "x"},
    fails("InterimAnswersOneOverTheirBound", interim_answers(kInterimBound + 1) + with_length("x"),
          TransportFault::kInterimBound),
    {"ErrorStatusAfterInterimAnswer", kEarlyHints + "HTTP/1.1 503 Service Unavailable\r\n\r\n", 503,
     "Service Unavailable"},
    cut_short("ClosedAfterInterimAnswers", interim_answers(2)),
    fails("SwitchingProtocolsIsMalformed",
          kEarlyHints + "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n",
          TransportFault::kNoCompleteAnswer,
          "not well-formed HTTP at byte 29 (101 Switching Protocols, which no request asked for)"),
    {"ReasonAsSent", "HTTP/1.1 502 Bad  gateway, really\r\n\r\n", 502, "Bad  gateway, really"},
    {"StandardReasonAsSent", "HTTP/1.1 503 Service Unavailable\r\n\r\n", 503,
     "Service Unavailable"},
    {"EmptyReasonKept", "HTTP/1.1 503 \r\n\r\n", 503, ""},
    {"CodeWithoutReasonReadAsEmptyReason", "HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", 503, ""},
    {"ErrorStatusBodyNotRead", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n",
     500, "Internal Server Error"},
    {"NoContentIgnoresLength", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", 204,
     "No Content"},
    {"HeadAtItsBound", head_of_size(kHeadBound), 200, "OK"},
    fails("HeadOneByteOver", head_of_size(kHeadBound + 1), TransportFault::kHeaderBound),
    fails("InterimHeadsCountTowardsTheBound",
          "HTTP/1.1 100 Continue\r\n\r\n" + head_of_size(kHeadBound - 24),
          TransportFault::kHeaderBound),
    {"BodyAtItsBound", with_length(kFullBody), 200, "OK", kFullBody},
    fails("BodyOneByteOver", with_length(kOverBody), TransportFault::kBodyBound),
    {"BodyUntilCloseAtItsBound", "HTTP/1.1 200 OK\r\n\r\n" + kFullBody, 200, "OK", kFullBody},
    fails("BodyUntilCloseOneByteOver", "HTTP/1.1 200 OK\r\n\r\n" + kOverBody,
          TransportFault::kBodyBound),
    {"ChunkedBodyAtItsBound", chunked(kFullBody), 200, "OK", kFullBody},
    fails("ChunkedBodyOneByteOver", chunked(kOverBody), TransportFault::kBodyBound),
    // Given a final chunk line alone and then one byte more, Beast 1.74 trips
    // an assertion of its own in debug builds.
    {"EmptyChunkedBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200,
     "OK"},
    fails("ChunkLineOverTheHeadBoundComingWhole",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(kHeadBound, 'e') +
              "\r\nx\r\n0\r\n\r\n",
          TransportFault::kLineBound),
    fails("TrailerOverTheHeadBoundComingWhole",
          chunked("x").substr(0, chunked("x").size() - 2) +
              "X-Trailer: " + std::string(kHeadBound, 't') + "\r\n\r\n",
          TransportFault::kLineBound),
    fails("ChunkLineOverTheHeadBound",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(kHeadBound, 'e'),
          TransportFault::kLineBound),
    fails("NothingSent", "", TransportFault::kNoCompleteAnswer,
          "the connection was closed before its first byte"),
    cut_short("ClosedInTheHead", "HTTP/1.1 200 OK\r\nContent-Le"),
    cut_short("ClosedInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
    cut_short("ClosedInAChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"),
    fails("NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", TransportFault::kNoCompleteAnswer,
          "not well-formed HTTP at byte 1 (no status line)"),
    fails("NotHttpOneDotX", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n",
          TransportFault::kNoCompleteAnswer, "HTTP version 2.0 is neither 1.0 nor 1.1"),
    fails("StatusWithoutCode", "HTTP/1.1 OK\r\n\r\n", TransportFault::kNoCompleteAnswer,
          "not well-formed HTTP at byte 10 (no status line)"),
    cut_short("BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx"),
    fails("FieldNameWithSpace", "HTTP/1.1 200 OK\r\nBad Name: x\r\nContent-Length: 0\r\n\r\n",
          TransportFault::kNoCompleteAnswer,
          "not well-formed HTTP at byte 18 (bad status line or header field)"),
    fails("LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nx",
          TransportFault::kNoCompleteAnswer, "not well-formed HTTP at byte 18 (bad body length)"),
    fails("LengthTwiceDiffering",
          "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nx",
          TransportFault::kNoCompleteAnswer, "not well-formed HTTP at byte 37 (bad body length)"),
    fails("BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n",
          TransportFault::kNoCompleteAnswer, "not well-formed HTTP at byte 54 (bad chunk)"),
};

// Keeps a failure message to the case name, where some cases hold more than a mebibyte of bytes.
void PrintTo(const AnswerCase& answer_case, std::ostream* out) { *out << answer_case.name; }

// Hands out `bytes` in pieces of at most `piece` bytes, then the close.
HttpAnswerParser::Receive pieces_of(const std::string& bytes, size_t piece) {
  // The offset lives in the closure, hence mutable, and each call goes on where the last one
  // ended. The bytes are held by reference and must outlive the reading.
  return [&bytes, piece, offset = size_t{0}](std::span<char> room) mutable {
    // Once all bytes are handed out the last term is 0, and a count of 0 means the close. 27 bytes
    // in pieces of 7 come as 7, 7, 7, 6 and then 0. A piece size of 0 would therefore look like an
    // immediate close.
    size_t count = std::min({piece, room.size(), bytes.size() - offset});
    std::memcpy(room.data(), bytes.data() + offset, count);
    offset += count;
    return count;
  };
}

class HttpAnswerParserTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(HttpAnswerParserTest, AnswerOrFaultWhateverThePieces) {
  const AnswerCase& answer_case = GetParam();
  // One more than the size offers everything at once, and stays above 0 for NothingSent, which has
  // no bytes. Pieces of 1 split every line end, while 7 and 5000 cut at places unrelated to the
  // structure of the answer.
  for (size_t piece : {answer_case.bytes.size() + 1, size_t{1}, size_t{7}, size_t{5000}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    // Each piece size gets a new parser, and the variables below start afresh too, so nothing
    // carries over from the previous pass. The bounds are given in the order head, body, interim
    // answers.
    HttpAnswerParser parser({kHeadBound, kBodyBound, kInterimBound});
    std::optional<TransportFault> fault;
    std::string description;
    HttpAnswer answer;
    try {
      answer = parser.read(pieces_of(answer_case.bytes, piece));
    } catch (const TransportError& error) {
      fault = error.fault();
      // Other faults leave the description empty, as their cases do, so their wording is not
      // checked here.
      if (fault == TransportFault::kNoCompleteAnswer) description = error.what();
    }
    EXPECT_EQ(fault, answer_case.fault);
    EXPECT_EQ(description, answer_case.description);
    EXPECT_EQ(answer.status, answer_case.status);
    EXPECT_EQ(answer.reason, answer_case.reason);
    EXPECT_EQ(answer.body, answer_case.body);
  }
}

// The case names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Answers, HttpAnswerParserTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

// Whatever `receive` throws, the socket's faults among them, reaches the caller.
TEST(HttpAnswerParserFailureTest, ReceiveFailurePassesThrough) {
  HttpAnswerParser parser({kHeadBound, kBodyBound, kInterimBound});
  // No case in kCases ends in kOverTime, so here it can be told from the faults of the parsing
  // itself. The return type is spelled out because a body that just throws would be deduced as
  // void.
  auto stalled = [](std::span<char>) -> size_t { throw TransportError(TransportFault::kOverTime); };
  try {
    parser.read(stalled);
    // Reached only if read returns normally, which would mean that the exception was swallowed.
    FAIL() << "no fault";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.fault(), TransportFault::kOverTime);
  }
}

}  // namespace
}  // namespace metering_heartbeat::metadatahttp
