#include "output/rotation_rule.h"

namespace heartbeat {
namespace {

// Moves `source` over `target`, removing an existing `target` first.
void replace(FileOperations& files, const std::string& source, const std::string& target) {
  if (files.exists(target)) FileError::check(files.remove(target), "remove", target);
  FileError::check(files.rename(source, target), "rename", source + " to " + target);
}

}  // namespace

bool RotationRule::is_due(int64_t file_size, size_t record_length, int64_t max_bytes) {
  if (max_bytes <= 0) return false;
  return file_size + static_cast<int64_t>(record_length) >= max_bytes;
}

std::string RotationRule::backup_path(const std::string& path, int64_t number) {
  return path + "." + std::to_string(number);
}

bool RotationRule::shift_backups(FileOperations& files, const std::string& path,
                                 int64_t backup_count) {
  for (int64_t number = backup_count - 1; number >= 1; --number) {
    std::string source = backup_path(path, number);
    if (files.exists(source)) replace(files, source, backup_path(path, number + 1));
  }
  std::string first = backup_path(path, 1);
  if (files.exists(first)) FileError::check(files.remove(first), "remove", first);
  if (!files.exists(path)) return false;
  FileError::check(files.rename(path, first), "rename", path + " to " + first);
  return true;
}

}  // namespace heartbeat
