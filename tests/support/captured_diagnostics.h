#pragma once

#include <string>

namespace metering_heartbeat::testsupport {

// Sends the diagnostics channel into memory for the life of the object, then
// back to standard error.
class CapturedDiagnostics {
 public:
  CapturedDiagnostics();
  CapturedDiagnostics(const CapturedDiagnostics&) = delete;
  CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;
  ~CapturedDiagnostics();

  // Everything written to the channel so far, once the channel's thread has
  // written it.
  std::string text() const;

 private:
  int descriptor_;
};

}  // namespace metering_heartbeat::testsupport
