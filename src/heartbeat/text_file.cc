/*
 * Reads a whole file into a string, telling a file that cannot be opened from one that fails while
 * being read. Descriptor closes the file on every way out, exceptions included. A failed open or a
 * directory gives nothing, while a later read error is thrown as ConfigurationError.
 */
#include "heartbeat/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "heartbeat/configuration_error.h"

namespace heartbeat {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

int open_for_reading(const std::string& path) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

bool is_directory(int descriptor) {
  struct stat status;
  return ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

// Takes the error number by value, because building the message may change errno before strerror
// is called.
[[noreturn]] void throw_read_failure(const std::string& path, int error) {
  throw heartbeat::ConfigurationError(path + ": cannot read the file: " + std::strerror(error));
}

}  // namespace

std::optional<std::string> TextFile::read_whole(const std::string& path) {
  const Descriptor file(open_for_reading(path));
  // Opening a directory read-only succeeds and just the later read would fail, so directories are
  // sorted out here and give nothing rather than an exception.
  if (file.get() < 0 || is_directory(file.get())) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return bytes;
    if (count > 0) {
      bytes.append(buffer, static_cast<size_t>(count));
    } else if (errno != EINTR) {
      throw_read_failure(path, errno);
    }
  }
}

}  // namespace heartbeat
