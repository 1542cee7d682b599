/*
 * Sends one GET or PUT through cpp-httplib and returns the body of a 2xx answer. Both methods
 * split the URL, build a fresh client for the resolved address, send the request and turn what
 * went wrong into an exception. A status outside 2xx becomes HttpErrorStatus. Errors of the
 * library become ConnectionFailure or OtherFailure, as is_connection_error decides. Requests share
 * no client or connection.
 */
#include "instancemetadata/metadata_http.h"

#include <httplib.h>

#include <optional>

#include "instancemetadata/host_resolution.h"
#include "instancemetadata/metadata_failures.h"

namespace instancemetadata {
namespace {

constexpr std::string_view kScheme = "http://";
// Names this program to the service, in place of the HTTP library's own name.
constexpr const char* kUserAgent = "metering-heartbeat/" METERING_HEARTBEAT_VERSION;

// A failed write counts as a connection error because the request did not get out. A failed read
// does not: it falls to the default and becomes an OtherFailure.
bool is_connection_error(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::BindIPAddress:
    case httplib::Error::Write:
      return true;
    default:
      return false;
  }
}

std::string describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "the connection failed";
    case httplib::Error::ConnectionTimeout:
      return "the connection was not set up in time";
    case httplib::Error::Write:
      return "the request could not be sent";
    case httplib::Error::Read:
      // The library reports these alike.
      return "no complete answer: the connection was closed or reset, stayed silent past the "
             "time-out, or the answer was not well-formed HTTP";
    default:
      return httplib::to_string(error);
  }
}

[[noreturn]] void throw_transport_failure(httplib::Error error, const std::string& method,
                                          const std::string& url) {
  std::string message = method + " " + url + ": " + describe(error);
  if (is_connection_error(error)) throw ConnectionFailure(message);
  throw OtherFailure(message);
}

// A client for one request: no proxy (the library reads none from the
// environment and none is set), no redirects, no keep-alive, and the host
// name mapped to the address resolved within the time-out.
std::unique_ptr<httplib::Client> make_client(const HttpUrl& parts,
                                             std::chrono::microseconds timeout) {
  // Resolved before the client exists and mapped to the name below, so the library connects to
  // this address without a look-up of its own.
  std::string address = HostResolution::resolve_within(parts.host, timeout);
  auto client = std::make_unique<httplib::Client>(parts.host, parts.port);
  client->set_hostname_addr_map({{parts.host, address}});
  // The library takes seconds and the remaining microseconds apart: 2500000 becomes 2 and 500000.
  // Each of the three limits below gets the full time-out, so a request as a whole may take
  // longer.
  auto seconds = static_cast<time_t>(timeout.count() / 1000000);
  auto microseconds = static_cast<time_t>(timeout.count() % 1000000);
  client->set_connection_timeout(seconds, microseconds);
  client->set_read_timeout(seconds, microseconds);
  client->set_write_timeout(seconds, microseconds);
  client->set_follow_location(false);
  client->set_keep_alive(false);
  // The body is handed on as it was sent, even if the service compressed it.
  client->set_decompress(false);
  return client;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

httplib::Headers request_headers(const HeaderMap& headers) {
  httplib::Headers all(headers.begin(), headers.end());
  // The library fills in its own User-Agent only when the request has none, so ours has to be
  // among the headers.
  all.emplace("User-Agent", kUserAgent);
  return all;
}

}  // namespace

HttpUrl HttpUrl::parse(const std::string& url) {
  if (!url.starts_with(kScheme)) throw ConnectionFailure("not an http URL: " + url);
  // Starts behind the scheme, whose own slashes would otherwise end the authority.
  size_t authority_end = url.find_first_of("/?", kScheme.size());
  if (authority_end == std::string::npos) authority_end = url.size();
  HttpUrl parts;
  parts.authority = url.substr(0, authority_end);
  std::string host_port = url.substr(kScheme.size(), authority_end - kScheme.size());
  size_t port_colon = std::string::npos;
  // A bracketed host may hold colons itself, so only a colon right behind the bracket starts a
  // port. The brackets are not part of `host`.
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
    // With one to five characters, all of them digits, std::stoi below can neither throw nor
    // overflow.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
      throw ConnectionFailure("bad port in URL: " + url);
    }
    parts.port = std::stoi(port);
  }
  parts.target = url.substr(authority_end);
  // A request target must start with "/", so an empty one becomes "/" and a bare query gets the
  // slash in front.
  if (!parts.target.starts_with("/")) {
    std::string rooted(1, '/');
    rooted += parts.target;
    parts.target = std::move(rooted);
  }
  return parts;
}

std::string MetadataHttp::get(const std::string& url, const HeaderMap& headers,
                              std::chrono::microseconds timeout) {
  HttpUrl parts = HttpUrl::parse(url);
  auto client = make_client(parts, timeout);
  std::optional<HttpErrorStatus> error_status;
  std::string body;
  httplib::Result result = client->Get(
      parts.target, request_headers(headers),
      [&](const httplib::Response& response) {
        if (is_success(response.status)) return true;
        // Kept outside the handler, because returning false cancels the request and the result
        // then holds an error instead of the response.
        error_status.emplace(response.status, response.reason);
        return false;  // the body of an error answer is not waited for
      },
      [&](const char* data, size_t length) {
        // May run several times for one answer, so the pieces are appended.
        body.append(data, length);
        return true;
      });
  // Must come before the check of `result`: a cancelled request fails there too and would be
  // reported as an OtherFailure without its status.
  if (error_status) throw *error_status;
  if (!result) throw_transport_failure(result.error(), "GET", url);
  return body;
}

std::string MetadataHttp::put(const std::string& url, const HeaderMap& headers,
                              std::chrono::microseconds timeout) {
  HttpUrl parts = HttpUrl::parse(url);
  auto client = make_client(parts, timeout);
  httplib::Result result = client->Put(parts.target, request_headers(headers), "", 0, "");
  if (!result) throw_transport_failure(result.error(), "PUT", url);
  // Unlike in get, the whole answer has been read by now, the body of an error answer included.
  if (!is_success(result->status)) throw HttpErrorStatus(result->status, result->reason);
  return result->body;
}

}  // namespace instancemetadata
