/*
 * Checks whether a descriptor is the stream that a DEVICE:INODE text names, and turns a message
 * into lines with a priority prefix. The check parses both numbers in full before it asks fstat,
 * so malformed text is refused without a system call. The two public functions share no state and
 * need no order of calls.
 */
#include "streams/journal_stream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace metering_heartbeat::streams {
namespace {

// The syslog priority that journald reads at the start of a line.
std::string_view priority_prefix(Level level) {
  switch (level) {
    case Level::kError:
      return "<3>";
    case Level::kWarning:
      return "<4>";
    default:
      return "<6>";
  }
}

bool parse_whole(std::string_view text, uintmax_t& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars succeeds on leading digits alone, so the end pointer is compared as well: "12x" is
  // refused, as is a number too large for uintmax_t.
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

bool is_journal_stream(int descriptor, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const size_t colon = text.find(':');
  uintmax_t device = 0;
  uintmax_t inode = 0;
  if (colon == std::string_view::npos || !parse_whole(text.substr(0, colon), device) ||
      !parse_whole(text.substr(colon + 1), inode)) {
    return false;
  }
  struct stat status;
  if (::fstat(descriptor, &status) != 0) return false;
  return static_cast<uintmax_t>(status.st_dev) == device &&
         static_cast<uintmax_t>(status.st_ino) == inode;
}

std::string journal_lines(Level level, std::string_view text) {
  std::string lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.append(priority_prefix(level));
    // "a\nb" at kError gives "<3>a\n<3>b\n". An empty text still gives one prefixed line, and a
    // final line feed adds a prefixed empty one.
    lines.append(text.substr(start, end == std::string_view::npos ? end : end - start));
    lines.push_back('\n');
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

}  // namespace metering_heartbeat::streams
