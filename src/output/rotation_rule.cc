#include "output/rotation_rule.h"

#include <charconv>
#include <set>
#include <string_view>
#include <vector>

namespace metering_heartbeat::output {
namespace {

// The number N of a backup name "<base>.N" (decimal, no leading zero, as
// backup_path writes it) when 1 <= N <= `backup_count`; 0 for any other name.
int64_t backup_number(std::string_view name, std::string_view base, int64_t backup_count) {
  if (name.size() <= base.size() + 1 || !name.starts_with(base) || name[base.size()] != '.') {
    return 0;
  }
  const std::string_view digits = name.substr(base.size() + 1);
  if (digits.front() < '1' || digits.front() > '9') return 0;
  int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return number <= backup_count ? number : 0;
}

// The numbers of the backups 1 to `backup_count` that exist, from one listing
// of the directory. Each name found is confirmed as `exists` sees it, so a
// dangling link counts as missing here as everywhere else.
std::set<int64_t> existing_backups(FileOperations& files, const std::string& path,
                                   int64_t backup_count) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  const std::string_view base = std::string_view(path).substr(slash + 1);
  std::vector<std::string> names;
  FileError::check(files.list_directory(directory, &names), "list", directory);
  std::set<int64_t> numbers;
  for (const std::string& name : names) {
    const int64_t number = backup_number(name, base, backup_count);
    if (number > 0 && files.exists(RotationRule::backup_path(path, number))) numbers.insert(number);
  }
  return numbers;
}

}  // namespace

bool RotationRule::rotates(const FileStatus& file, int64_t max_bytes) {
  return max_bytes > 0 && file.regular;
}

bool RotationRule::is_due(int64_t file_size, size_t record_length, int64_t max_bytes) {
  return file_size + static_cast<int64_t>(record_length) >= max_bytes;
}

std::string RotationRule::backup_path(const std::string& path, int64_t number) {
  return path + "." + std::to_string(number);
}

// From the highest number down, each backup below N moves up by one, onto
// N only when that one exists: a backup between them has already moved on.
bool RotationRule::shift_backups(FileOperations& files, const std::string& path,
                                 int64_t backup_count) {
  if (backup_count <= 0) return false;
  std::set<int64_t> backups = existing_backups(files, path, backup_count);
  const std::vector<int64_t> highest_first(backups.rbegin(), backups.rend());
  for (int64_t number : highest_first) {
    if (number >= backup_count) continue;
    const std::string source = backup_path(path, number);
    const std::string target = backup_path(path, number + 1);
    if (backups.contains(number + 1)) FileError::check(files.remove(target), "remove", target);
    FileError::check(files.rename(source, target), "rename", source + " to " + target);
    backups.erase(number);
    backups.insert(number + 1);
  }
  const std::string first = backup_path(path, 1);
  if (backups.contains(1)) FileError::check(files.remove(first), "remove", first);
  if (!files.exists(path)) return false;
  FileError::check(files.rename(path, first), "rename", path + " to " + first);
  return true;
}

}  // namespace metering_heartbeat::output
