#include "config/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/system_call.h"
#include "base/unique_descriptor.h"
#include "config/configuration_error.h"

namespace heartbeat {
namespace {

int open_for_reading(const std::string& path) {
  return retry_on_interrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
}

bool is_directory(int descriptor) {
  struct stat status;
  return ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

[[noreturn]] void throw_read_failure(const std::string& path, int error) {
  throw heartbeat::ConfigurationError(path + ": cannot read the file: " + std::strerror(error));
}

}  // namespace

std::optional<std::string> TextFile::read_whole(const std::string& path) {
  const UniqueDescriptor file(open_for_reading(path));
  if (file.get() < 0 || is_directory(file.get())) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count =
        retry_on_interrupt([&] { return ::read(file.get(), buffer, sizeof buffer); });
    if (count == 0) return bytes;
    if (count < 0) throw_read_failure(path, errno);
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace heartbeat
