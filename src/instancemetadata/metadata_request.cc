/*
 * Requests to a metadata service pass through send, which runs the transport call, turns its
 * faults into the lookup's failure kinds and then judges the answer in a fixed order: required
 * header fields first, then the status, then the body. get and get_marked hand the body to
 * AnswerReader, while put returns it as it came. authority and own_host_ipv4 send no request and
 * only translate the failure of the transport helper they call. No state is shared between calls.
 */
#include "instancemetadata/metadata_request.h"

#include <optional>
#include <string_view>
#include <utility>

#include "instancemetadata/answer_reader.h"
#include "instancemetadata/metadata_failures.h"
#include "metadatahttp/host_resolution.h"
#include "metadatahttp/http_request.h"
#include "metadatahttp/transport_fault.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::instancemetadata {
namespace {

using metadatahttp::RequestBounds;
using metadatahttp::TransportFault;

// The larger unit is tried first, since a multiple of 1 MiB is also one of 1 KiB: 1048576 gives "1
// MiB", 16384 gives "16 KiB", and 1536, a multiple of neither, gives "1536 bytes".
std::string size_text(size_t bytes) {
  constexpr size_t kKiB = 1024;
  if (bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Whole seconds are told as seconds, anything else in milliseconds with the rest cut off: 2000000
// microseconds give "2 s", 1500700 give "1500 ms".
std::string duration_text(std::chrono::microseconds duration) {
  if (duration % std::chrono::seconds(1) == std::chrono::microseconds::zero()) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) +
           " s";
  }
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         " ms";
}

// Reaching the service or sending to it is a connection failure, anything
// after is another failure.
[[noreturn]] void throw_failure(const metadatahttp::TransportError& error,
                                const std::string& request, const RequestBounds& bounds) {
  switch (error.fault()) {
    case TransportFault::kBadUrl:
    case TransportFault::kUnresolved:
      // The transport's own text goes out alone here, without the request in front as in the other
      // cases.
      throw ConnectionFailure(error.what());
    case TransportFault::kUnreachable:
      throw ConnectionFailure(request + ": the connection failed" +
                              (error.has_description() ? ": " + std::string(error.what()) : ""));
    case TransportFault::kConnectTimeout:
      throw ConnectionFailure(request + ": the connection was not set up in time");
    case TransportFault::kNotSent:
      throw ConnectionFailure(request + ": the request could not be sent");
    case TransportFault::kNoCompleteAnswer:
      throw OtherFailure(request + ": no complete answer: " + error.what());
    case TransportFault::kOverTime:
      throw OtherFailure(request + ": no complete answer within " + duration_text(bounds.whole));
    case TransportFault::kHeaderBound:
      throw OtherFailure(request + ": the status line and headers exceed " +
                         size_text(bounds.head_bytes));
    case TransportFault::kBodyBound:
      throw OtherFailure(request + ": the body exceeds " + size_text(bounds.body_bytes));
    case TransportFault::kLineBound:
      // Chunk lines and the trailer have no bound of their own: the answer parser holds them to
      // head_bytes, so that is the size to name.
      throw OtherFailure(request + ": a chunk line or the trailer exceeds " +
                         size_text(bounds.head_bytes));
    case TransportFault::kInterimBound:
      throw OtherFailure(request + ": more than " + std::to_string(bounds.interim_answers) +
                         " interim (1xx) answers before the final one");
  }
  // Reached only by a fault value that no case names. Without this throw the function would
  // return, which is undefined behaviour for a [[noreturn]] function.
  throw OtherFailure(request + ": unknown transport fault");
}

// A page that something between the program and the service made up (a
// captive portal, a proxy's error page) lacks the header fields that the
// service sends with each of its answers, whatever their status.
void check_reply_fields(const metadatahttp::HttpAnswer& answer, const HeaderMap& reply_fields,
                        const std::string& request) {
  // An empty `reply_fields` skips the loop, which is how get and put go without this check.
  for (const auto& [name, value] : reply_fields) {
    const std::optional<std::string> sent = answer.field(name);
    if (!sent) {
      throw OtherFailure(request + ": the answer (status " + std::to_string(answer.status) +
                         ") lacks the header field " + name + ": " + value +
                         " that the service sends with each answer");
    }
    // The value must match to the byte, while field() finds the name whatever its case.
    if (*sent != value) {
      throw OtherFailure(request + ": the answer (status " + std::to_string(answer.status) +
                         ") has the header field " + name + ": " + text::quoted_excerpt(*sent) +
                         " where the service sends " + value);
    }
  }
}

// The body of a 2xx answer; an error status never waits for its body.
std::string send(std::string_view method, const std::string& url, const HeaderMap& headers,
                 const RequestBounds& bounds, const HeaderMap& reply_fields = {}) {
  metadatahttp::HttpAnswer answer;
  try {
    answer = metadatahttp::HttpRequest::send(method, url, headers, bounds);
  } catch (const metadatahttp::TransportError& error) {
    // throw_failure never returns, so `answer` is filled whenever the code below is reached.
    throw_failure(error, std::string(method) + " " + url, bounds);
  }
  // Checked before the status, so that a 404 made up by a captive portal ends as OtherFailure and
  // is not taken for the service's own HttpErrorStatus.
  check_reply_fields(answer, reply_fields, std::string(method) + " " + url);
  if (answer.status < 200 || answer.status > 299) {
    throw HttpErrorStatus(answer.status, answer.reason);
  }
  // The body is a member of `answer`, not a local of its own, so without the move the return would
  // copy it.
  return std::move(answer.body);
}

}  // namespace

std::optional<JsonValue> MetadataRequest::get(const std::string& url, const HeaderMap& headers,
                                              const LookupDeadline& deadline) {
  return get_marked(url, headers, deadline, {});
}

std::optional<JsonValue> MetadataRequest::get_marked(const std::string& url,
                                                     const HeaderMap& headers,
                                                     const LookupDeadline& deadline,
                                                     const HeaderMap& reply_fields) {
  // Asked for right before sending, for one request: `wait` and `whole` become that request's
  // bounds, and the other bounds keep the defaults of RequestBounds.
  const RequestTime time = deadline.next_request();
  std::string body =
      send("GET", url, headers, {.wait = time.wait, .whole = time.whole}, reply_fields);
  try {
    return AnswerReader::read(body);
  } catch (const OtherFailure& failure) {
    // AnswerReader is given only the body, so the URL is added to its message here; other
    // exception types pass through unchanged.
    throw OtherFailure(std::string(failure.what()) + ": GET " + url);
  }
}

std::string MetadataRequest::put(const std::string& url, const HeaderMap& headers,
                                 const LookupDeadline& deadline, size_t body_bytes) {
  const RequestTime time = deadline.next_request();
  return send("PUT", url, headers,
              {.wait = time.wait, .whole = time.whole, .body_bytes = body_bytes});
}

std::string MetadataRequest::authority(const std::string& url) {
  try {
    return metadatahttp::HttpUrl::parse(url).authority;
  } catch (const metadatahttp::TransportError& error) {
    throw ConnectionFailure(error.what());
  }
}

std::string MetadataRequest::own_host_ipv4(std::chrono::microseconds limit) {
  try {
    return metadatahttp::HostResolution::own_host_ipv4(limit);
  } catch (const metadatahttp::TransportError& error) {
    // An ExtractionFailure, unlike the ConnectionFailure of authority, because what failed is
    // finding a value on this machine and not reaching a service.
    throw ExtractionFailure(error.what());
  }
}

}  // namespace metering_heartbeat::instancemetadata
