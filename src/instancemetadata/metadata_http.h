#pragma once

#include <chrono>
#include <map>
#include <string>

namespace instancemetadata {

// Header name to value, added to a request.
using HeaderMap = std::map<std::string, std::string>;

// The parts of a plain-HTTP URL ("http://host[:port]/path?query") that a
// request needs.
struct HttpUrl {
  std::string host;  // without brackets for an IPv6 literal
  int port = 80;
  std::string target;     // path and query, "/" when the URL has none
  std::string authority;  // "http://" and host[:port] as written

  // Throws ConnectionFailure for anything but an http URL with a host.
  static HttpUrl parse(const std::string& url);
};

// Single requests to a metadata service, with the failure kinds of
// metadata_failures.h. No proxy is ever used, whatever the environment says
// (metadata must come from the machine's own link-local service), and
// redirects are not followed: a 3xx is an HttpErrorStatus like any other.
// Every request names this program in its User-Agent header.
//
// `timeout` bounds the host-name resolution, the connection set-up and each
// wait for data, each on its own; not the request as a whole, so a service
// that keeps sending slowly keeps the request open.
class MetadataHttp {
 public:
  // The body of a 2xx answer to GET `url`. The status is judged as soon as
  // the status line and headers are in, so an error status never waits for
  // its body.
  static std::string get(const std::string& url, const HeaderMap& headers,
                         std::chrono::microseconds timeout);

  // The body of a 2xx answer to PUT `url` without a body.
  static std::string put(const std::string& url, const HeaderMap& headers,
                         std::chrono::microseconds timeout);
};

}  // namespace instancemetadata
