#include "config/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

[[noreturn]] void throw_too_large(const std::string& path) {
  throw ConfigurationError(path + " holds more than " + std::to_string(TextFile::kMaxBytes) +
                           " bytes (" + std::to_string(TextFile::kMaxMebibytes) +
                           " MiB), more than a configuration file may hold");
}

// Whether any process holds the file open for writing, told by the kernel's
// leases: a read lease cannot be taken while one does. The lease is let go
// at once; a writer that opens the file in that moment waits for no more
// than that, and the notice it would send comes as SIGURG, which the program
// leaves ignored, not as SIGIO, which would end it.
std::optional<bool> open_for_writing(const std::string& path) {
  const base::UniqueDescriptor file(open_for_reading(path));
  if (!file.valid() || ::fcntl(file.get(), F_SETSIG, SIGURG) != 0) return std::nullopt;
  if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TextFile::read_whole(const std::string& path, std::string* why_not) {
  struct stat status = {};
  const base::UniqueDescriptor file(open_for_reading(path));
  if (!file.valid()) {
    const int error = errno;
    // A socket, or a device without a driver, cannot be opened at all.
    if (::stat(path.c_str(), &status) == 0) refuse_unless_regular(path, status);
    if (why_not != nullptr && error != ENOENT && error != ENOTDIR) *why_not = std::strerror(error);
    return std::nullopt;
  }
  if (::fstat(file.get(), &status) != 0) {
    if (why_not != nullptr) *why_not = std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) {
    if (why_not != nullptr) *why_not = std::strerror(EISDIR);
    return std::nullopt;
  }
  refuse_unless_regular(path, status);
  // The size stated may be wrong (files of /proc state 0): the bound counts
  // what the reads give.
  if (status.st_size > static_cast<off_t>(kMaxBytes)) throw_too_large(path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count =
        base::retry_on_interrupt([&] { return ::read(file.get(), buffer, sizeof buffer); });
    if (count == 0) return bytes;
    if (count < 0) throw_read_failure(path, errno);
    if (bytes.size() + static_cast<size_t>(count) > kMaxBytes) throw_too_large(path);
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

FileState TextFile::state(const std::string& path) {
  FileState state;
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return state;
  state.stamp =
      FileStamp{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                static_cast<int64_t>(status.st_size),
                static_cast<double>(status.st_mtim.tv_sec) +
                    static_cast<double>(status.st_mtim.tv_nsec) / 1e9};
  state.open_for_writing = open_for_writing(path);
  return state;
}

}  // namespace metering_heartbeat::config
