#include "streams/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/startup_error.h"
#include "base/system_call.h"
#include "streams/diagnostics_writer.h"
#include "streams/journal_stream.h"

namespace metering_heartbeat::streams {
namespace {

// The same bounds as for standard error (DiagnosticsChannel).
constexpr size_t kStdoutCapacityBytes = 2 << 20;
constexpr std::chrono::milliseconds kStdoutFlushPatience{1000};
// The most written in one call: the patience counts from the last part that
// went out, so a long line that a slow file or pipe takes steadily is no
// write error.
constexpr size_t kStdoutPartBytes = 64 * 1024;

struct StandardOutput {
  // On the writer's thread. The WARNINGs (the notice of dropped messages, the
  // lines of write_stdout_warning_line) come without their line feed. On the
  // journal every line starts with its priority.
  void write(Level level, std::string_view text) {
    std::string bytes = level == Level::kWarning ? std::string(text) + "\n" : std::string(text);
    if (journal) {
      if (bytes.ends_with('\n')) bytes.pop_back();
      bytes = journal_lines(level, bytes);
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const std::string_view part = rest.substr(0, kStdoutPartBytes);
      const int error = Console::write_fully(STDOUT_FILENO, part);
      int none = 0;
      if (error != 0) {
        first_error.compare_exchange_strong(none, error);
        return;
      }
      rest.remove_prefix(part.size());
      if (!rest.empty()) writer.report_progress();
    }
  }

  const bool journal = is_journal_stream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
  std::atomic<int> first_error{0};
  DiagnosticsWriter writer{kStdoutCapacityBytes,
                           [this](Level level, std::string_view text) { write(level, text); },
                           "Standard output"};
};

// Never destroyed: its thread may still be blocked on standard output when
// the process ends, and must find everything it uses in place.
StandardOutput& standard_output() {
  static StandardOutput* const instance = new StandardOutput;
  return *instance;
}

}  // namespace

int Console::write_fully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written =
        base::retry_on_interrupt([&] { return ::write(descriptor, text.data(), text.size()); });
    if (written < 0) return errno;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

void Console::write_stdout_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  standard_output().writer.push(Level::kInfo, std::move(text));
}

void Console::write_stdout_warning_line(std::string_view line) {
  standard_output().writer.push(Level::kWarning, std::string(line));
}

void Console::write_stdout(std::string_view text) {
  standard_output().writer.push(Level::kInfo, std::string(text));
}

void Console::write_stderr(std::string_view text) { write_fully(STDERR_FILENO, text); }

std::optional<std::string> Console::flush_stdout() {
  const bool written = standard_output().writer.flush(kStdoutFlushPatience);
  if (const int error = standard_output().first_error.load(); error != 0) {
    return std::strerror(error);
  }
  if (!written) return "standard output took nothing for 1 s";
  return std::nullopt;
}

int Console::status_after_stdout(int status) {
  const std::optional<std::string> failure = flush_stdout();
  if (!failure) return status;
  write_stderr("metering-heartbeat: write error: " + *failure + "\n");
  return base::kFailureExitStatus;
}

}  // namespace metering_heartbeat::streams
