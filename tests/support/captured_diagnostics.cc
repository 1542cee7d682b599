/*
 * Points the diagnostics channel at an anonymous file in memory and reads the text back from
 * there, flushing the channel first.
 */
#include "support/captured_diagnostics.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_call.h"
#include "streams/diagnostics.h"

namespace metering_heartbeat::testsupport {

CapturedDiagnostics::CapturedDiagnostics()
    : descriptor_(::memfd_create("captured-diagnostics", MFD_CLOEXEC)) {
  metering_heartbeat::streams::DiagnosticsChannel::redirect_for_testing(descriptor_);
}

CapturedDiagnostics::~CapturedDiagnostics() {
  // The channel leaves the descriptor before it is closed, so that later messages do not go to a
  // closed one.
  metering_heartbeat::streams::DiagnosticsChannel::redirect_for_testing(-1);
  ::close(descriptor_);
}

std::string CapturedDiagnostics::text() const {
  metering_heartbeat::streams::DiagnosticsChannel::flush();
  std::string text;
  char buffer[4096];
  // pread takes its own offset, so each call reads from the start and leaves the file position
  // alone.
  for (off_t offset = 0;;) {
    ssize_t count = metering_heartbeat::base::retry_on_interrupt(
        [&] { return ::pread(descriptor_, buffer, sizeof buffer, offset); });
    if (count <= 0) return text;
    text.append(buffer, static_cast<size_t>(count));
    offset += count;
  }
}

}  // namespace metering_heartbeat::testsupport
