#include "metadatahttp/http_answer_parser.h"

// Beast 1.74 asserts that the line of a final chunk, once found incomplete,
// is given again with at least two more bytes, which a service splitting its
// answer can defeat (fixed in Boost 1.86); without the assertion the parser
// asks for more, as it should. Release builds drop the assertions anyway: so
// do the debug builds, so that the sanitizers and the fuzzer try the code as
// it ships. Only this file includes Beast.
#define BOOST_DISABLE_ASSERTS

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "metadatahttp/transport_fault.h"

namespace metering_heartbeat::metadatahttp {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// Bytes asked of each receive.
constexpr size_t kReceiveBytes = 16 * 1024;

// A body that grows with the bytes that arrive. Beast's string_body reserves
// the length a Content-Length header announces before any byte is in.
struct GrowingBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& error) { error = {}; }

    template <class Buffers>
    size_t put(const Buffers& buffers, beast::error_code& error) {
      size_t size = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(buffer.data()), buffer.size());
        size += buffer.size();
      }
      error = {};
      return size;
    }

    void finish(beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

using Parser = http::response_parser<GrowingBody>;

[[noreturn]] void fail(TransportFault fault) { throw TransportError(fault); }

TransportFault fault_of(const beast::error_code& error) {
  if (error == http::error::header_limit) return TransportFault::kHeaderBound;
  if (error == http::error::body_limit) return TransportFault::kBodyBound;
  return TransportFault::kNoCompleteAnswer;
}

std::string_view text_of(const beast::flat_buffer& pending) {
  return {static_cast<const char*>(pending.data().data()), pending.size()};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Prepares the status line at the front of `pending` for the parser and
// tells whether its reason phrase is empty. Some services end the line right
// after the code ("HTTP/1.1 503"), which the parser refuses: the space before
// the empty phrase is put in. And the parser reports an empty phrase as the
// code's standard one, while the answer's own phrase must be kept.
bool prepare_status_line(beast::flat_buffer& pending) {
  constexpr size_t kCodeEnd = 12;  // "HTTP/d.d ddd"
  std::string_view text = text_of(pending);
  if (text.size() <= kCodeEnd || !text.starts_with("HTTP/") || !is_digit(text[5]) ||
      text[6] != '.' || !is_digit(text[7]) || text[8] != ' ' || !is_digit(text[9]) ||
      !is_digit(text[10]) || !is_digit(text[11])) {
    return false;
  }
  if (text[kCodeEnd] == '\r') {
    pending.prepare(1);
    pending.commit(1);
    char* bytes = static_cast<char*>(pending.data().data());
    std::memmove(bytes + kCodeEnd + 1, bytes + kCodeEnd, pending.size() - kCodeEnd - 1);
    bytes[kCodeEnd] = ' ';
    return true;
  }
  return text.substr(kCodeEnd).starts_with(" \r");
}

// Puts at most `most` of the pending bytes into `parser`; false when it took
// none of them and needs more bytes first.
bool put_pending(Parser& parser, beast::flat_buffer& pending, size_t most) {
  if (pending.size() == 0) return false;
  beast::error_code error;
  size_t used =
      parser.put(beast::net::buffer(pending.data().data(), std::min(pending.size(), most)), error);
  pending.consume(used);
  if (error && error != http::error::need_more) fail(fault_of(error));
  return used > 0;
}

// Receives more bytes into `pending`; at the close of the connection, the
// parser learns of it and fails unless the answer ends there.
void receive_more(Parser& parser, beast::flat_buffer& pending,
                  const HttpAnswerParser::Receive& receive) {
  beast::net::mutable_buffer room = pending.prepare(kReceiveBytes);
  size_t received = receive(std::span<char>(static_cast<char*>(room.data()), room.size()));
  pending.commit(received);
  if (received > 0) return;
  if (!parser.got_some()) fail(TransportFault::kNoCompleteAnswer);
  beast::error_code error;
  parser.put_eof(error);
  if (error) fail(fault_of(error));
}

// The head of one answer as read.
struct Head {
  size_t size = 0;
  bool empty_reason = false;
};

// Waits until the whole head is in (or is longer than `bound`) and only then
// hands it to the parser. Given part of a head, the parser reads it at once
// the first time and waits for its end later on, so how the bytes were split
// would decide between a malformed head and one too long.
Head read_head(Parser& parser, beast::flat_buffer& pending,
               const HttpAnswerParser::Receive& receive, size_t bound) {
  size_t scanned = 0;  // no head end starts before it, but within its last 3 bytes
  while (true) {
    bool empty_reason = prepare_status_line(pending);
    std::string_view text = text_of(pending).substr(0, bound);
    size_t end = text.find("\r\n\r\n", scanned < 3 ? 0 : scanned - 3);
    if (end != std::string_view::npos) {
      size_t size = end + 4;
      if (!put_pending(parser, pending, size) || !parser.is_header_done()) {
        fail(TransportFault::kNoCompleteAnswer);
      }
      unsigned version = parser.get().version();
      if (version != 10 && version != 11) fail(TransportFault::kNoCompleteAnswer);
      return {size, empty_reason};
    }
    if (pending.size() >= bound) fail(TransportFault::kHeaderBound);
    scanned = text.size();
    receive_more(parser, pending, receive);
  }
}

// Reads the body up to its end. Body bytes never stay pending: only a chunk
// line or the trailer can, held to `line_bound` from its start. The parser
// is never given more than that at once, or it would read a longer line that
// had come whole.
void read_body(Parser& parser, beast::flat_buffer& pending,
               const HttpAnswerParser::Receive& receive, size_t line_bound) {
  parser.eager(true);
  while (!parser.is_done()) {
    if (put_pending(parser, pending, line_bound)) continue;
    if (pending.size() >= line_bound) fail(TransportFault::kLineBound);
    receive_more(parser, pending, receive);
  }
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

HttpAnswer HttpAnswerParser::read(const Receive& receive) const {
  beast::flat_buffer pending;
  size_t head_bound = bounds_.head_bytes;
  while (true) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(head_bound, UINT32_MAX)));
    parser.body_limit(std::uint64_t{bounds_.body_bytes});
    Head head = read_head(parser, pending, receive, head_bound);
    head_bound -= head.size;
    int status = static_cast<int>(parser.get().result_int());
    if (status == 100) continue;
    HttpAnswer answer{status, head.empty_reason ? "" : std::string(parser.get().reason()), ""};
    if (!is_success(answer.status)) return answer;
    read_body(parser, pending, receive, bounds_.head_bytes);
    answer.body = std::move(parser.get().body());
    return answer;
  }
}

}  // namespace metering_heartbeat::metadatahttp
