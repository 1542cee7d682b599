#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "metadatahttp/http_answer_parser.h"

namespace metering_heartbeat::metadatahttp {

// Header name to value, added to a request.
using HeaderMap = std::map<std::string, std::string>;

// The parts of a plain-HTTP URL ("http://host[:port]/path?query") that a
// request needs.
struct HttpUrl {
  std::string host;  // without brackets for an IPv6 literal
  int port = 80;
  std::string target;     // path and query, "/" when the URL has none
  std::string authority;  // "http://" and host[:port] as written

  // Throws TransportError kBadUrl for anything but an http URL with a host.
  static HttpUrl parse(const std::string& url);
};

// What one request may take of time and memory, whatever the service sends.
// The caller gives the times; the sizes have their defaults.
struct RequestBounds {
  static constexpr size_t kHeadBytes = 64 * 1024;
  static constexpr size_t kBodyBytes = 1024 * 1024;
  // Interim answers (102 Processing, 103 Early Hints, ...) skipped before the
  // final one: a service sends one or two, if any.
  static constexpr size_t kInterimAnswers = 8;

  // Each wait on its own: the host-name resolution, the connection set-up
  // (to each address), each wait for room to send and each wait for data.
  std::chrono::microseconds wait;
  // All waits together, from the first connection attempt to the last byte.
  std::chrono::microseconds whole;
  // The status line and headers together; also any chunk line or trailer.
  size_t head_bytes = kHeadBytes;
  size_t body_bytes = kBodyBytes;
  size_t interim_answers = kInterimAnswers;
};

// Single requests to a metadata service over sockets this program manages
// itself. No proxy is ever used, whatever the environment says (metadata must
// come from the machine's own link-local service), and redirects are not
// followed. No keep-alive and no compression. Every request names this
// program in its User-Agent header.
//
// A host name that resolves to several addresses has them tried in order
// until one accepts the connection.
class HttpRequest {
 public:
  // The answer to `method` (GET, or PUT without a body) of `url`, whatever
  // its status. The status is judged as soon as the status line and headers
  // are in: the body of a status outside 200 to 299 is never waited for.
  // Throws TransportError when the answer does not come whole within
  // `bounds`, or the service cannot be reached.
  static HttpAnswer send(std::string_view method, const std::string& url, const HeaderMap& headers,
                         const RequestBounds& bounds);
};

}  // namespace metering_heartbeat::metadatahttp
