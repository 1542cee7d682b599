#include "config/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/system_call.h"
#include "base/unique_descriptor.h"
#include "config/configuration_error.h"

namespace metering_heartbeat::config {
namespace {

// Non-blocking, so that opening a FIFO never waits for a writer; reads from
// a regular file are not affected. No device becomes the controlling terminal.
int open_for_reading(const std::string& path) {
  return base::retry_on_interrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
}

const char* kind_of_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A device or a FIFO could be read forever, or block forever: no waiting
// makes it a configuration file, so it is refused at once.
void refuse_unless_regular(const std::string& path, const struct stat& status) {
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return;
  throw ConfigurationError(path + " is " + kind_of_file(status.st_mode) +
                           ", not a regular file: the configuration must be a regular file");
}

[[noreturn]] void throw_read_failure(const std::string& path, int error) {
  throw config::ConfigurationError(path + ": cannot read the file: " + std::strerror(error));
}

}  // namespace

std::optional<std::string> TextFile::read_whole(const std::string& path) {
  struct stat status = {};
  const base::UniqueDescriptor file(open_for_reading(path));
  if (!file.valid()) {
    // A socket, or a device without a driver, cannot be opened at all.
    if (::stat(path.c_str(), &status) == 0) refuse_unless_regular(path, status);
    return std::nullopt;
  }
  if (::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) return std::nullopt;
  refuse_unless_regular(path, status);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count =
        base::retry_on_interrupt([&] { return ::read(file.get(), buffer, sizeof buffer); });
    if (count == 0) return bytes;
    if (count < 0) throw_read_failure(path, errno);
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace metering_heartbeat::config
