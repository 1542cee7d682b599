#include "base/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "base/console.h"
#include "base/diagnostics_writer.h"

namespace heartbeat {
namespace {

// The one place where a message becomes the bytes of standard error. The
// channel shows the message text alone, whatever its level.
void write_message(int descriptor, Level, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Console::write_fully(descriptor, line);
}

struct Channel {
  std::atomic<int> descriptor{STDERR_FILENO};
  DiagnosticsWriter writer{DiagnosticsChannel::kCapacityBytes,
                           [this](Level level, std::string_view text) {
                             write_message(descriptor.load(), level, text);
                           }};
};

// Never destroyed: its thread may still be blocked on standard error when the
// process ends, and must find everything it uses in place.
Channel& channel() {
  static Channel* const instance = new Channel;
  return *instance;
}

}  // namespace

void DiagnosticsChannel::write(Level level, std::string_view text) {
  if (level < Level::kInfo) return;
  channel().writer.push(level, std::string(text));
}

void DiagnosticsChannel::flush() { channel().writer.flush(kFlushPatience); }

void DiagnosticsChannel::redirect_for_testing(int file_descriptor) {
  flush();
  channel().descriptor.store(file_descriptor < 0 ? STDERR_FILENO : file_descriptor);
}

void Logger::error(std::string_view message, std::string_view failure_description) const {
  std::string text(message);
  text.push_back('\n');
  text.append(failure_description);
  DiagnosticsChannel::write(Level::kError, text);
}

}  // namespace heartbeat
