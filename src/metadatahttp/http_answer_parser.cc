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
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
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

// Whether `error` is a Content-Length that came twice, a code of its own
// since Boost 1.83 (in 1.74 it is bad_content_length); asked of the enum
// itself, so that the code builds with either.
template <class Error = http::error>
bool is_doubled_length(const beast::error_code& error) {
  if constexpr (requires { Error::multiple_content_length; }) {
    return error == Error::multiple_content_length;
  } else {
    return false;
  }
}

// What breaks the HTTP rules, in this program's own words: Beast's texts
// differ between its versions, and so may the code a fault gets, so the
// texts name groups of codes. A code of a newer Beast that no group names is
// told by the generic text.
std::string malformation_of(const beast::error_code& error) {
  if (error.category() != beast::error_code(http::error::bad_chunk).category()) {
    return "unreadable answer";
  }
  if (is_doubled_length(error)) return "bad body length";
  switch (static_cast<http::error>(error.value())) {
    case http::error::bad_line_ending:
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_status:
    case http::error::bad_reason:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_obs_fold:
      return "bad status line or header field";
    case http::error::bad_content_length:
    case http::error::bad_transfer_encoding:
    case http::error::unexpected_body:
      return "bad body length";
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
      return "bad chunk";
    default:
      return "unreadable answer";
  }
}

std::string_view text_of(const beast::flat_buffer& pending) {
  return {static_cast<const char*>(pending.data().data()), pending.size()};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string after_bytes(size_t count) {
  return count == 0 ? " before its first byte" : " after " + std::to_string(count) + " bytes";
}

// The bytes of the answer as they arrive, and how many have.
struct Arriving {
  const HttpAnswerParser::Receive& receive;
  beast::flat_buffer pending;  // received, not yet taken by the parser
  size_t received = 0;
  size_t inserted = 0;  // put into `pending` in place of what the answer lacked

  // The number (from 1) of the first byte the parser has not taken.
  size_t next_byte() const { return received + inserted - pending.size() + 1; }

  // An answer that ends or stops coming before it is complete.
  [[noreturn]] void cut_short(const std::string& how) const {
    throw TransportError(TransportFault::kNoCompleteAnswer, how + after_bytes(received));
  }
  // Bytes that break the HTTP rules, `offset` bytes after the first one not taken.
  [[noreturn]] void malformed(const std::string& why, size_t offset = 0) const {
    malformed_at(next_byte() + offset, why);
  }
  [[noreturn]] static void malformed_at(size_t byte, const std::string& why) {
    throw TransportError(TransportFault::kNoCompleteAnswer,
                         "not well-formed HTTP at byte " + std::to_string(byte) + " (" + why + ")");
  }
};

// Where a status line stops having the form "HTTP/d.d ddd": the offset of the
// first byte that breaks it, or npos while it has it.
size_t status_line_fault(std::string_view text) {
  constexpr std::string_view kForm = "HTTP/d.d ddd";
  for (size_t i = 0; i < kForm.size() && i < text.size(); ++i) {
    bool fits = kForm[i] == 'd' ? is_digit(text[i]) : text[i] == kForm[i];
    if (!fits) return i;
  }
  return std::string_view::npos;
}

// Prepares the status line at the front of `pending` for the parser and
// tells whether its reason phrase is empty. Some services end the line right
// after the code ("HTTP/1.1 503"), which the parser refuses: the space before
// the empty phrase is put in. And the parser reports an empty phrase as the
// code's standard one, while the answer's own phrase must be kept.
bool prepare_status_line(Arriving& arriving) {
  beast::flat_buffer& pending = arriving.pending;
  constexpr size_t kCodeEnd = 12;  // "HTTP/d.d ddd"
  std::string_view text = text_of(pending);
  if (text.size() <= kCodeEnd || status_line_fault(text) != std::string_view::npos) return false;
  if (text[kCodeEnd] == '\r') {
    pending.prepare(1);
    pending.commit(1);
    char* bytes = static_cast<char*>(pending.data().data());
    std::memmove(bytes + kCodeEnd + 1, bytes + kCodeEnd, pending.size() - kCodeEnd - 1);
    bytes[kCodeEnd] = ' ';
    ++arriving.inserted;
    return true;
  }
  return text.substr(kCodeEnd).starts_with(" \r");
}

// Puts at most `most` of the pending bytes into `parser`; false when it took
// none of them and needs more bytes first.
bool put_pending(Parser& parser, Arriving& arriving, size_t most) {
  beast::flat_buffer& pending = arriving.pending;
  if (pending.size() == 0) return false;
  beast::error_code error;
  size_t used =
      parser.put(beast::net::buffer(pending.data().data(), std::min(pending.size(), most)), error);
  pending.consume(used);
  if (error && error != http::error::need_more) {
    if (fault_of(error) != TransportFault::kNoCompleteAnswer) fail(fault_of(error));
    arriving.malformed(malformation_of(error));
  }
  return used > 0;
}

// Receives more bytes into `pending`; at the close of the connection, the
// parser learns of it and fails unless the answer ends there.
void receive_more(Parser& parser, Arriving& arriving) {
  beast::net::mutable_buffer room = arriving.pending.prepare(kReceiveBytes);
  size_t received = 0;
  try {
    received = arriving.receive(std::span<char>(static_cast<char*>(room.data()), room.size()));
  } catch (const TransportError& error) {
    if (error.fault() != TransportFault::kNoCompleteAnswer) throw;
    arriving.cut_short(error.what());
  }
  arriving.pending.commit(received);
  arriving.received += received;
  if (received > 0) return;
  if (!parser.got_some()) arriving.cut_short("the connection was closed");
  beast::error_code error;
  parser.put_eof(error);
  if (error) {
    if (fault_of(error) != TransportFault::kNoCompleteAnswer) fail(fault_of(error));
    arriving.cut_short("the connection was closed");
  }
}

// The head of one answer as read.
struct Head {
  size_t first_byte = 0;  // its number in the whole answer, from 1
  size_t size = 0;
  bool empty_reason = false;
};

// The version of a status line that has the form "HTTP/d.d ddd", as 10 * major + minor.
unsigned version_of(std::string_view status_line) {
  return static_cast<unsigned>(status_line[5] - '0') * 10 +
         static_cast<unsigned>(status_line[7] - '0');
}

// Waits until the whole head is in (or is longer than `bound`) and only then
// hands it to the parser. Given part of a head, the parser reads it at once
// the first time and waits for its end later on, so how the bytes were split
// would decide between a malformed head and one too long.
Head read_head(Parser& parser, Arriving& arriving, size_t bound) {
  beast::flat_buffer& pending = arriving.pending;
  const size_t first_byte = arriving.next_byte();
  size_t scanned = 0;  // no head end starts before it, but within its last 3 bytes
  while (true) {
    bool empty_reason = prepare_status_line(arriving);
    std::string_view text = text_of(pending).substr(0, bound);
    size_t end = text.find("\r\n\r\n", scanned < 3 ? 0 : scanned - 3);
    if (end != std::string_view::npos) {
      size_t size = end + 4;
      if (const size_t fault = status_line_fault(text); fault != std::string_view::npos) {
        arriving.malformed("no status line", fault);
      }
      // Told before the parser sees it: Beast refuses some versions itself,
      // in words of its own.
      if (const unsigned version = version_of(text); version != 10 && version != 11) {
        throw TransportError(TransportFault::kNoCompleteAnswer,
                             "HTTP version " + std::to_string(version / 10) + "." +
                                 std::to_string(version % 10) + " is neither 1.0 nor 1.1");
      }
      if (!put_pending(parser, arriving, size) || !parser.is_header_done()) {
        arriving.malformed("incomplete head");
      }
      return {first_byte, size, empty_reason};
    }
    if (pending.size() >= bound) fail(TransportFault::kHeaderBound);
    scanned = text.size();
    receive_more(parser, arriving);
  }
}

// Reads the body up to its end. Body bytes never stay pending: only a chunk
// line or the trailer can, held to `line_bound` from its start. The parser
// is never given more than that at once, or it would read a longer line that
// had come whole.
void read_body(Parser& parser, Arriving& arriving, size_t line_bound) {
  parser.eager(true);
  while (!parser.is_done()) {
    if (put_pending(parser, arriving, line_bound)) continue;
    if (arriving.pending.size() >= line_bound) fail(TransportFault::kLineBound);
    receive_more(parser, arriving);
  }
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// An interim answer comes before the final one, which answers the request:
// every 1xx but 101, which would switch the connection to another protocol,
// and which no request of this program asks for.
bool is_interim(int status) { return status >= 100 && status <= 199 && status != 101; }

bool same_name(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::optional<std::string> HttpAnswer::field(std::string_view name) const {
  for (const auto& [field_name, value] : fields) {
    if (same_name(field_name, name)) return value;
  }
  return std::nullopt;
}

HttpAnswer HttpAnswerParser::read(const Receive& receive) const {
  Arriving arriving{receive, {}, 0, 0};
  size_t head_bound = bounds_.head_bytes;
  for (size_t interim_answers = 0;; ++interim_answers) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(head_bound, UINT32_MAX)));
    parser.body_limit(std::uint64_t{bounds_.body_bytes});
    Head head = read_head(parser, arriving, head_bound);
    head_bound -= head.size;
    int status = static_cast<int>(parser.get().result_int());
    if (status == 101) {
      Arriving::malformed_at(head.first_byte,
                             "101 Switching Protocols, which no request asked for");
    }
    if (is_interim(status)) {
      if (interim_answers == bounds_.interim_answers) fail(TransportFault::kInterimBound);
      continue;
    }
    HttpAnswer answer{status, head.empty_reason ? "" : std::string(parser.get().reason()), "", {}};
    for (const auto& field : parser.get()) {
      answer.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (!is_success(answer.status)) return answer;
    read_body(parser, arriving, bounds_.head_bytes);
    answer.body = std::move(parser.get().body());
    return answer;
  }
}

}  // namespace metering_heartbeat::metadatahttp
