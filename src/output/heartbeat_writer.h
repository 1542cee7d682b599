#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "output/file_operations.h"
#include "output/heartbeat_file_error.h"
#include "output/heartbeat_file_lock.h"
#include "output/heartbeat_file_settings.h"

namespace metering_heartbeat::output {

// Appends event lines to the heartbeat file and rotates it by size into
// numbered backups by the RotationRule. One lock covers the whole handling of
// a line, so lines never interleave and each rotation belongs to exactly one
// line. Before each line the writer makes sure that the path still names the
// open file, and opens the path again when it does not (the file was removed
// or moved away), as a collector that follows the path expects. A path that
// names no regular file (a device, a FIFO) is written to but never rotated.
class HeartbeatWriter {
 public:
  // Opens `settings.path` for appending, resolving it first as
  // HeartbeatLocation::resolve does; rotates by `settings.max_bytes` and
  // `settings.backup_count`. Before it opens the file it takes the file's
  // lock (HeartbeatFileLock) for the writer's whole life, unless the path
  // names something that is not a regular file (a device, a FIFO). `files`
  // must outlive the writer. Throws HeartbeatFileError when the path is
  // faulty (HeartbeatLocation), when the lock is held or cannot be taken,
  // and when the file cannot be opened.
  static std::unique_ptr<HeartbeatWriter> open(const HeartbeatFileSettings& settings,
                                               FileOperations& files = FileOperations::system());

  HeartbeatWriter(const HeartbeatWriter&) = delete;
  HeartbeatWriter& operator=(const HeartbeatWriter&) = delete;
  ~HeartbeatWriter();

  // Appends `line` (which holds no line feed) and a line feed with one write,
  // rotating first when the file would reach `settings.max_bytes`. On failure
  // the line is dropped and the failure returned; the next line starts afresh.
  std::optional<FileError> write_line(std::string_view line);

  // The absolute path that names the file and its backups.
  const std::string& path() const { return settings_.path; }

 private:
  HeartbeatWriter(HeartbeatFileSettings settings, FileOperations& files,
                  std::optional<HeartbeatFileLock> lock);

  void handle_line(std::string_view line);
  void open_file();
  void close_file();
  std::optional<int64_t> follow_path();
  bool must_rotate(std::optional<int64_t> size, size_t record_length);
  void rotate();
  void write_record(std::string_view record);
  void make_sure_the_fifo_takes(size_t length);
  void cut_fragment(size_t written);

  const HeartbeatFileSettings settings_;  // with the path made absolute
  const std::string& path_ = settings_.path;
  FileOperations& files_;
  const std::optional<HeartbeatFileLock> lock_;  // none for a device or a FIFO

  std::mutex mutex_;
  int descriptor_ = -1;     // -1 only between a failed rotation or reopening and the next line
  FileStatus open_status_;  // the open file as it was opened
  bool needs_line_feed_ = false;  // the open file ends with a fragment that could not be cut off
  std::string record_;            // reused for every line, to spare an allocation
};

}  // namespace metering_heartbeat::output
