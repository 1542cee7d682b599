#pragma once

#include <stdexcept>
#include <string>

namespace metering_heartbeat::instancemetadata {

// The kinds of failure a metadata request or extraction reports. The lookup
// decides their effect: retry, next provider, or the end of the lookup.

// The service answered with a status outside 200 to 299 (redirects are not
// followed). The message is "{code} {reason}", the reason phrase exactly as
// sent, so an empty phrase leaves a trailing space.
class HttpErrorStatus : public std::runtime_error {
 public:
  HttpErrorStatus(int code, const std::string& reason)
      : std::runtime_error(std::to_string(code) + " " + reason), code_(code), reason_(reason) {}

  int code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  int code_;
  std::string reason_;
};

// The service cannot be reached: its host name does not resolve in time, the
// connection is refused, unreachable or times out, or the request cannot be sent.
class ConnectionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Anything else after the connection was made: no (complete) answer in time,
// a broken connection, malformed HTTP, a body that is not valid UTF-8 or is
// nested too deeply.
class OtherFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer that does not hold the identity where the extraction reads it.
class ExtractionFailure : public OtherFailure {
 public:
  using OtherFailure::OtherFailure;
};

}  // namespace metering_heartbeat::instancemetadata
