/*
 * Performs one HTTP/1.1 exchange over a connection of its own. The URL is split first, so a
 * malformed one fails before a name is resolved or a socket opened. The host is then resolved, the
 * deadline starts, and the connection is opened, written to once and read by the answer parser,
 * which pulls bytes through a callback. The connection lasts no longer than the call.
 */
#include "metadatahttp/http_request.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "base/version.h"
#include "metadatahttp/host_resolution.h"
#include "metadatahttp/request_deadline.h"
#include "metadatahttp/socket_connection.h"
#include "metadatahttp/transport_fault.h"

namespace metering_heartbeat::metadatahttp {
namespace {

constexpr std::string_view kScheme = "http://";

std::string host_header(const HttpUrl& parts) {
  // HttpUrl::parse cuts an unbracketed host at its first colon, so a colon here means a bracketed
  // IPv6 literal. Host "::1" with port 8080 gives "[::1]:8080", with port 80 just "[::1]".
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
  text.append("User-Agent: metering-heartbeat/").append(base::VERSION).append("\r\n");
  text.append("Accept: */*\r\nConnection: close\r\n");
  for (const auto& [name, value] : headers) text.append(name).append(": ").append(value + "\r\n");
  // States the empty body outright, since a service may otherwise refuse a PUT without a length.
  if (method == "PUT") text.append("Content-Length: 0\r\n");
  return text.append("\r\n");
}

[[noreturn]] void bad_url(const std::string& problem, const std::string& url) {
  throw TransportError(TransportFault::kBadUrl, problem + url);
}

}  // namespace

HttpUrl HttpUrl::parse(const std::string& url) {
  if (!url.starts_with(kScheme)) bad_url("not an http URL: ", url);
  size_t authority_end = url.find_first_of("/?", kScheme.size());
  if (authority_end == std::string::npos) authority_end = url.size();
  HttpUrl parts;
  parts.authority = url.substr(0, authority_end);
  std::string host_port = url.substr(kScheme.size(), authority_end - kScheme.size());
  size_t port_colon = std::string::npos;
  if (host_port.starts_with("[")) {
    size_t bracket = host_port.find(']');
    if (bracket == std::string::npos) bad_url("bad host in URL: ", url);
    parts.host = host_port.substr(1, bracket - 1);
    // The colons inside the brackets belong to the address; only one right after the closing
    // bracket starts a port.
    if (bracket + 1 < host_port.size() && host_port[bracket + 1] == ':') port_colon = bracket + 1;
  } else {
    port_colon = host_port.find(':');
    // Without a colon, port_colon is npos and the whole text is the host.
    parts.host = host_port.substr(0, port_colon);
  }
  if (parts.host.empty()) bad_url("no host in URL: ", url);
  if (port_colon != std::string::npos) {
    std::string port = host_port.substr(port_colon + 1);
    // The tests must keep this order: std::stoi throws on text without digits or on a number too
    // large for int, and at most five digits rule out both. "99999" gets as far as the range test
    // and fails there.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
      bad_url("bad port in URL: ", url);
    }
    parts.port = std::stoi(port);
  }
  parts.target = url.substr(authority_end);
  // "?x=1" becomes "/?x=1" and an empty target "/", as a request line needs a path.
  if (!parts.target.starts_with("/")) {
    std::string rooted(1, '/');
    rooted += parts.target;
    parts.target = std::move(rooted);
  }
  return parts;
}

HttpAnswer HttpRequest::send(std::string_view method, const std::string& url,
                             const HeaderMap& headers, const RequestBounds& bounds) {
  HttpUrl parts = HttpUrl::parse(url);
  // Resolution runs before the deadline exists, so it gets the smaller of the two limits and its
  // time does not count towards the whole.
  std::vector<std::string> addresses =
      HostResolution::resolve_within(parts.host, std::min(bounds.wait, bounds.whole));
  RequestDeadline deadline(bounds.wait, bounds.whole);
  SocketConnection connection = SocketConnection::open(addresses, parts.port, deadline);
  connection.send_all(request_text(method, parts, headers), deadline);
  HttpAnswerParser parser({bounds.head_bytes, bounds.body_bytes, bounds.interim_answers});
  // The callback borrows the connection and the deadline, which both outlive read(). Receiving
  // draws on the same whole limit that connecting and sending have already used.
  return parser.read([&](std::span<char> room) { return connection.receive(room, deadline); });
}

}  // namespace metering_heartbeat::metadatahttp
