#pragma once

#include <string>
#include <string_view>

namespace metering_heartbeat::config {

// Turns the bytes of the configuration file into UTF-8 text.
class TextDecoding {
 public:
  // The encoding of the process's LC_CTYPE locale. The C and POSIX locales
  // count as UTF-8, so that a machine without locales set up still reads
  // UTF-8 files.
  static std::string locale_encoding();

  // Decodes `bytes`, written in `encoding` (a name iconv knows), into UTF-8.
  // A UTF-8 byte-order mark at the very start is skipped, whatever the
  // encoding. Throws ConfigurationError naming `path`, the encoding and the
  // offset (from the start of the file, counted from 0) of the first byte that
  // cannot be decoded, or the encoding when iconv does not know it.
  static std::string decode(std::string_view bytes, const std::string& encoding,
                            const std::string& path);
};

}  // namespace metering_heartbeat::config
