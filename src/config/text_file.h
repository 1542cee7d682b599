#pragma once

#include <optional>
#include <string>

namespace metering_heartbeat::config {

// Reads whole files for the configuration reader.
class TextFile {
 public:
  // The bytes of the file at `path`; nothing when it cannot be opened (it does
  // not exist, may not be read, the path is empty) or names a directory.
  // Throws ConfigurationError naming the path when the path, its links
  // followed, names something else that is no regular file (a device, a FIFO,
  // a socket), and when reading an opened file fails.
  static std::optional<std::string> read_whole(const std::string& path);
};

}  // namespace metering_heartbeat::config
