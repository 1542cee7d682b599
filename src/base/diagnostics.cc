#include "base/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/console.h"

namespace heartbeat {
namespace {

std::mutex channel_mutex;
std::atomic<int> channel_descriptor{STDERR_FILENO};

void write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(channel_mutex);
  Console::write_fully(channel_descriptor.load(), line);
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
