#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/file_operations.h"

namespace metering_heartbeat::output {

// When the heartbeat file rolls over and how its numbered backups move:
// path.1 is the newest backup, path.N the oldest.
class RotationRule {
 public:
  // Whether the open file ever rotates. A `max_bytes` of 0 or less never
  // rotates, and only a regular file does: renaming a device or a FIFO would
  // take it away from whoever else uses it.
  static bool rotates(const FileStatus& file, int64_t max_bytes);

  // For a file that rotates: true when appending `record_length` bytes to it
  // at `file_size` bytes must rotate first. Reaching `max_bytes` exactly
  // rotates too, so no file but one holding a single oversized line grows to
  // `max_bytes`.
  static bool is_due(int64_t file_size, size_t record_length, int64_t max_bytes);

  // "path.number": the name of backup `number` of the file at `path`.
  static std::string backup_path(const std::string& path, int64_t number);

  // path.{N-1} -> path.N, ..., path.1 -> path.2, path -> path.1, with N the
  // `backup_count`. A `backup_count` of 0 or less keeps no backups: nothing
  // moves, and the file goes on growing. A missing backup is skipped, so the
  // one below it fills the gap and the ones above it stay; backups numbered
  // above N are never touched. The backups that exist are found with one
  // listing of the directory, so the cost follows them, not N. Returns true
  // when the file at `path` was moved to path.1, false when there was none.
  // Throws FileError at the first failing step, leaving whatever was already
  // moved where it is.
  static bool shift_backups(FileOperations& files, const std::string& path, int64_t backup_count);
};

}  // namespace metering_heartbeat::output
