#include "instancemetadata/metadata_http.h"

#include <span>
#include <utility>
#include <vector>

#include "instancemetadata/host_resolution.h"
#include "instancemetadata/http_answer_parser.h"
#include "instancemetadata/metadata_failures.h"
#include "instancemetadata/request_deadline.h"
#include "instancemetadata/socket_connection.h"
#include "instancemetadata/transport_fault.h"

namespace instancemetadata {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr const char* kUserAgent = "metering-heartbeat/" METERING_HEARTBEAT_VERSION;

std::string size_text(size_t bytes) {
  constexpr size_t kKiB = 1024;
  if (bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::microseconds duration) {
  if (duration % std::chrono::seconds(1) == std::chrono::microseconds::zero()) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) +
           " s";
  }
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         " ms";
}

// The failure kinds of the transport's faults: reaching the service or
// sending to it is a connection failure, anything after is another failure.
[[noreturn]] void throw_failure(TransportFault fault, const std::string& request,
                                const RequestBounds& bounds) {
  switch (fault) {
    case TransportFault::kUnreachable:
      throw ConnectionFailure(request + ": the connection failed");
    case TransportFault::kConnectTimeout:
      throw ConnectionFailure(request + ": the connection was not set up in time");
    case TransportFault::kNotSent:
      throw ConnectionFailure(request + ": the request could not be sent");
    case TransportFault::kNoCompleteAnswer:
      throw OtherFailure(request +
                         ": no complete answer: the connection was closed or reset, stayed "
                         "silent past the time-out, or the answer was not well-formed HTTP");
    case TransportFault::kOverTime:
      throw OtherFailure(request + ": no complete answer within " + duration_text(bounds.whole));
    case TransportFault::kHeaderBound:
      throw OtherFailure(request + ": the status line and headers exceed " +
                         size_text(bounds.head_bytes));
    case TransportFault::kBodyBound:
      throw OtherFailure(request + ": the body exceeds " + size_text(bounds.body_bytes));
    case TransportFault::kLineBound:
      throw OtherFailure(request + ": a chunk line or the trailer exceeds " +
                         size_text(bounds.head_bytes));
  }
  throw OtherFailure(request + ": unknown transport fault");
}

std::string host_header(const HttpUrl& parts) {
  bool ipv6 = parts.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + parts.host + "]" : parts.host;
  return parts.port == 80 ? host : host + ":" + std::to_string(parts.port);
}

// The request head: no body, no keep-alive, and no Accept-Encoding, so that
// no service compresses the answer.
std::string request_text(std::string_view method, const HttpUrl& parts, const HeaderMap& headers) {
  std::string text;
  text.append(method).append(" ").append(parts.target).append(" HTTP/1.1\r\n");
  text.append("Host: ").append(host_header(parts)).append("\r\n");
  text.append("User-Agent: ").append(kUserAgent).append("\r\n");
  text.append("Accept: */*\r\nConnection: close\r\n");
  for (const auto& [name, value] : headers) text.append(name).append(": ").append(value + "\r\n");
  if (method == "PUT") text.append("Content-Length: 0\r\n");
  return text.append("\r\n");
}

bool is_success(int status) { return status >= 200 && status <= 299; }

std::string request(std::string_view method, const std::string& url, const HeaderMap& headers,
                    const RequestBounds& bounds) {
  HttpUrl parts = HttpUrl::parse(url);
  std::vector<std::string> addresses = HostResolution::resolve_within(parts.host, bounds.wait);
  HttpAnswer answer;
  try {
    RequestDeadline deadline(bounds.wait, bounds.whole);
    SocketConnection connection = SocketConnection::open(addresses, parts.port, deadline);
    connection.send_all(request_text(method, parts, headers), deadline);
    HttpAnswerParser parser({bounds.head_bytes, bounds.body_bytes});
    answer = parser.read([&](std::span<char> room) { return connection.receive(room, deadline); });
  } catch (const TransportError& error) {
    throw_failure(error.fault(), std::string(method) + " " + url, bounds);
  }
  if (!is_success(answer.status)) throw HttpErrorStatus(answer.status, answer.reason);
  return std::move(answer.body);
}

}  // namespace

HttpUrl HttpUrl::parse(const std::string& url) {
  if (!url.starts_with(kScheme)) throw ConnectionFailure("not an http URL: " + url);
  size_t authority_end = url.find_first_of("/?", kScheme.size());
  if (authority_end == std::string::npos) authority_end = url.size();
  HttpUrl parts;
  parts.authority = url.substr(0, authority_end);
  std::string host_port = url.substr(kScheme.size(), authority_end - kScheme.size());
  size_t port_colon = std::string::npos;
  if (host_port.starts_with("[")) {
    size_t bracket = host_port.find(']');
    if (bracket == std::string::npos) throw ConnectionFailure("bad host in URL: " + url);
    parts.host = host_port.substr(1, bracket - 1);
    if (bracket + 1 < host_port.size() && host_port[bracket + 1] == ':') port_colon = bracket + 1;
  } else {
    port_colon = host_port.find(':');
    parts.host = host_port.substr(0, port_colon);
  }
  if (parts.host.empty()) throw ConnectionFailure("no host in URL: " + url);
  if (port_colon != std::string::npos) {
    std::string port = host_port.substr(port_colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
      throw ConnectionFailure("bad port in URL: " + url);
    }
    parts.port = std::stoi(port);
  }
  parts.target = url.substr(authority_end);
  if (!parts.target.starts_with("/")) {
    std::string rooted(1, '/');
    rooted += parts.target;
    parts.target = std::move(rooted);
  }
  return parts;
}

std::string MetadataHttp::get(const std::string& url, const HeaderMap& headers,
                              const RequestBounds& bounds) {
  return request("GET", url, headers, bounds);
}

std::string MetadataHttp::put(const std::string& url, const HeaderMap& headers,
                              const RequestBounds& bounds) {
  return request("PUT", url, headers, bounds);
}

}  // namespace instancemetadata
