#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace metering_heartbeat::config {

// What tells one state of a file from another: which file a path names, its
// size and its modification time.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  double modified = 0;  // seconds since the epoch, with fraction

  bool operator==(const FileStamp&) const = default;
};

// A file as the wait for the configuration sees it before reading it.
struct FileState {
  std::optional<FileStamp> stamp;  // nothing when the path names no file
  // True when some process holds the file open for writing, false when none
  // does, nothing when that cannot be told (the file is another user's, or
  // its file system does not tell).
  std::optional<bool> open_for_writing;
};

// Reads whole files for the configuration reader.
class TextFile {
 public:
  // A configuration file is a few kilobytes; a path that names something
  // endless (/proc/self/pagemap) or huge must not take the machine's memory.
  static constexpr size_t kMaxMebibytes = 16;
  static constexpr size_t kMaxBytes = kMaxMebibytes * 1024 * 1024;

  // The bytes of the file at `path`; nothing when it cannot be opened (it does
  // not exist, may not be read, the path is empty) or names a directory, with
  // the reason in `*why_not` when it is another than the file not existing
  // ("Permission denied"). Throws ConfigurationError naming the path when the
  // path, its links followed, names something else that is no regular file (a
  // device, a FIFO, a socket), when the file holds more than kMaxBytes, and
  // when reading an opened file fails.
  static std::optional<std::string> read_whole(const std::string& path,
                                               std::string* why_not = nullptr);

  // The state of the file at `path` now, links followed.
  static FileState state(const std::string& path);
};

}  // namespace metering_heartbeat::config
