#include "instancemetadata/http_answer_parser.h"

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "instancemetadata/transport_fault.h"

namespace instancemetadata {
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

// Puts the pending bytes into `parser`, adding what it takes to `consumed`;
// false when it needs more bytes first.
bool put_pending(Parser& parser, beast::flat_buffer& pending, size_t& consumed) {
  if (pending.size() == 0) return false;
  beast::error_code error;
  size_t used = parser.put(pending.data(), error);
  pending.consume(used);
  consumed += used;
  if (error == http::error::need_more) return false;
  if (error) fail(fault_of(error));
  return true;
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

// Reads the status line and headers.
Head read_head(Parser& parser, beast::flat_buffer& pending,
               const HttpAnswerParser::Receive& receive, size_t bound) {
  size_t consumed = 0;
  bool empty_reason = false;
  while (!parser.is_header_done()) {
    // The parser takes the status line whole or not at all.
    if (consumed == 0) empty_reason = prepare_status_line(pending);
    if (put_pending(parser, pending, consumed)) continue;
    if (consumed + pending.size() >= bound) fail(TransportFault::kHeaderBound);
    receive_more(parser, pending, receive);
  }
  // The start line and the fields are each held to the parser's limit on
  // their own; together they are held to it here.
  if (consumed > bound) fail(TransportFault::kHeaderBound);
  unsigned version = parser.get().version();
  if (version != 10 && version != 11) fail(TransportFault::kNoCompleteAnswer);
  return {consumed, empty_reason};
}

// Reads the body up to its end. Body bytes never stay pending: only a chunk
// line or the trailer can, held to the bound of the head.
void read_body(Parser& parser, beast::flat_buffer& pending,
               const HttpAnswerParser::Receive& receive, size_t line_bound) {
  parser.eager(true);
  size_t consumed = 0;
  while (!parser.is_done()) {
    if (put_pending(parser, pending, consumed)) continue;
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

}  // namespace instancemetadata
