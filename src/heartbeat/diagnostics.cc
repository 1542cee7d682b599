#include "heartbeat/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

namespace heartbeat {
namespace {

std::mutex channel_mutex;
std::atomic<int> channel_descriptor{STDERR_FILENO};

// Writes all of `text`, retrying short writes and EINTR. A failing standard
// error has nowhere to be reported, so the rest of the text is dropped.
void write_fully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(channel_mutex);
  write_fully(channel_descriptor.load(), line);
}

}  // namespace

void DiagnosticsChannel::write(Level level, std::string_view text) {
  if (level < Level::kInfo) return;
  write_line(std::string(text));
}

void DiagnosticsChannel::redirect_for_testing(int file_descriptor) {
  std::lock_guard<std::mutex> lock(channel_mutex);
  channel_descriptor.store(file_descriptor < 0 ? STDERR_FILENO : file_descriptor);
}

void Logger::error(std::string_view message, std::string_view failure_description) const {
  std::string text(message);
  text.push_back('\n');
  text.append(failure_description);
  DiagnosticsChannel::write(Level::kError, text);
}

}  // namespace heartbeat
