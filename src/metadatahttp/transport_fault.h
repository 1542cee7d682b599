#pragma once

#include <exception>

namespace instancemetadata {

// What went wrong below the failure kinds of metadata_failures.h, told apart
// so that the fetch (metadata_http.cc) can turn each into its kind and
// description in one place.
enum class TransportFault {
  kUnreachable,       // no address accepted the connection
  kConnectTimeout,    // no address accepted it within its wait
  kNotSent,           // the request could not be sent
  kNoCompleteAnswer,  // closed or reset early, silent past a wait, or not well-formed HTTP
  kOverTime,          // the request as a whole took longer than its bound
  kHeaderBound,       // the status line and headers are longer than their bound
  kBodyBound,         // the body is longer than its bound
  kLineBound,         // a chunk line or the trailer is longer than the header bound
};

class TransportError : public std::exception {
 public:
  explicit TransportError(TransportFault fault) : fault_(fault) {}

  TransportFault fault() const { return fault_; }
  const char* what() const noexcept override { return "metadata transport fault"; }

 private:
  TransportFault fault_;
};

}  // namespace instancemetadata
