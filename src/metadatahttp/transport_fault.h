#pragma once

#include <stdexcept>
#include <string>

namespace metering_heartbeat::metadatahttp {

// What went wrong with one request, told apart so that the caller can give
// each its kind and description in one place.
enum class TransportFault {
  kBadUrl,            // not an http URL with a host and a valid port
  kUnresolved,        // the host name does not resolve, or not within its wait
  kUnreachable,       // no address accepted the connection
  kConnectTimeout,    // no address accepted it within its wait
  kNotSent,           // the request could not be sent
  kNoCompleteAnswer,  // closed or reset early, silent past a wait, or not well-formed HTTP
  kOverTime,          // the request as a whole took longer than its bound
  kHeaderBound,       // the status line and headers are longer than their bound
  kBodyBound,         // the body is longer than its bound
  kLineBound,         // a chunk line or the trailer is longer than the header bound
  kInterimBound,      // more interim (1xx) answers came than their bound
};

// A fault with what is known of it: for kBadUrl and kUnresolved a description
// naming the URL or the host name; for kNoCompleteAnswer what happened
// ("the connection was closed after 17 bytes"); for kUnreachable, when
// known, why the last address refused ("refused"); for the other faults a
// fixed text.
class TransportError : public std::runtime_error {
 public:
  explicit TransportError(TransportFault fault, const std::string& description = "")
      : std::runtime_error(description.empty() ? "metadata transport fault" : description),
        fault_(fault),
        has_description_(!description.empty()) {}

  TransportFault fault() const { return fault_; }
  bool has_description() const { return has_description_; }

 private:
  TransportFault fault_;
  bool has_description_;
};

}  // namespace metering_heartbeat::metadatahttp
