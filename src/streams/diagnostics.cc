#include "streams/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "streams/console.h"
#include "streams/diagnostics_writer.h"
#include "streams/journal_stream.h"

namespace metering_heartbeat::streams {
namespace {

bool names_the_journal(int descriptor) {
  return is_journal_stream(descriptor, std::getenv("JOURNAL_STREAM"));
}

// The one place where a message becomes the bytes of standard error. The
// channel shows the message text alone, whatever its level, except on the
// journal, which takes the level from the line's priority prefix.
void write_message(int descriptor, bool journal, Level level, std::string_view text) {
  if (journal) {
    Console::write_fully(descriptor, journal_lines(level, text));
    return;
  }
  std::string line(text);
  line.push_back('\n');
  Console::write_fully(descriptor, line);
}

struct Channel {
  std::atomic<int> descriptor{STDERR_FILENO};
  std::atomic<bool> journal{names_the_journal(STDERR_FILENO)};
  DiagnosticsWriter writer{DiagnosticsChannel::kCapacityBytes,
                           [this](Level level, std::string_view text) {
                             write_message(descriptor.load(), journal.load(), level, text);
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
  const int descriptor = file_descriptor < 0 ? STDERR_FILENO : file_descriptor;
  channel().journal.store(names_the_journal(descriptor));
  channel().descriptor.store(descriptor);
}

void Logger::error(std::string_view message, std::string_view failure_description) const {
  std::string text(message);
  text.push_back('\n');
  text.append(failure_description);
  DiagnosticsChannel::write(Level::kError, text);
}

}  // namespace metering_heartbeat::streams
