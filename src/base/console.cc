/*
 * Sends text straight to a descriptor with write(2), keeping no buffer between calls; the other
 * methods only prepare the bytes and leave the writing to one shared loop.
 */
#include "base/console.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/journal_stream.h"
#include "base/system_call.h"

namespace heartbeat {

void Console::write_fully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written =
        retry_on_interrupt([&] { return ::write(descriptor, text.data(), text.size()); });
    // Interrupted calls were already retried, so any other error ends the loop and drops the rest.
    if (written < 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void Console::write_stdout_line(std::string_view line) {
  // The line feed joins a copy first, so both normally leave in a single write.
  std::string text(line);
  text.push_back('\n');
  write_fully(STDOUT_FILENO, text);
}

void Console::write_line(int descriptor, Level level, std::string_view line) {
  if (is_journal_stream(descriptor, std::getenv("JOURNAL_STREAM"))) {
    write_fully(descriptor, journal_lines(level, line));
    return;
  }
  std::string text(line);
  text.push_back('\n');
  write_fully(descriptor, text);
}

void Console::write_stdout(std::string_view text) { write_fully(STDOUT_FILENO, text); }

void Console::write_stderr(std::string_view text) { write_fully(STDERR_FILENO, text); }

}  // namespace heartbeat
