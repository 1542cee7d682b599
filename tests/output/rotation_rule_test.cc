#include "output/rotation_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/temporary_directory.h"

namespace metering_heartbeat::output {
namespace {

using testsupport::TemporaryDirectory;
using Files = std::map<std::string, std::string>;

// Backup N-1 moves onto N, ... 1 onto 2, the file onto 1, checking each
// number from N-1 down: the walk that rotation made before it listed the
// folder, kept here as the reference for what a rotation does.
bool shift_number_by_number(Files& files, const std::string& name, int64_t backup_count) {
  auto backup = [&](int64_t number) { return name + "." + std::to_string(number); };
  for (int64_t number = backup_count - 1; number >= 1; --number) {
    if (!files.contains(backup(number))) continue;
    files[backup(number + 1)] = files[backup(number)];
    files.erase(backup(number));
  }
  files.erase(backup(1));
  if (!files.contains(name)) return false;
  files[backup(1)] = files[name];
  files.erase(name);
  return true;
}

// Every arrangement of a file and backups 1 to 6 present or missing, for
// every BackupCount from 1 to 5.
TEST(RotationRuleTest, ShiftsAsTheNumberByNumberWalkForEveryArrangement) {
  for (int64_t backup_count = 1; backup_count <= 5; ++backup_count) {
    for (unsigned present = 0; present < (1u << 7); ++present) {
      Files before;
      if (present & 1u) before["events.log"] = "file\n";
      for (int number = 1; number <= 6; ++number) {
        if (present & (1u << number)) {
          before["events.log." + std::to_string(number)] = std::to_string(number) + "\n";
        }
      }
      SCOPED_TRACE("BackupCount " + std::to_string(backup_count) + ", present " +
                   std::to_string(present));
      TemporaryDirectory directory;
      for (const auto& [name, content] : before)
        testsupport::write_file(directory.file(name), content);
      Files expected = before;
      const bool expected_moved = shift_number_by_number(expected, "events.log", backup_count);

      const bool moved = RotationRule::shift_backups(FileOperations::system(),
                                                     directory.file("events.log"), backup_count);
      EXPECT_EQ(moved, expected_moved);
      ASSERT_EQ(testsupport::directory_files(directory.path()), expected);
    }
  }
}

}  // namespace
}  // namespace metering_heartbeat::output
