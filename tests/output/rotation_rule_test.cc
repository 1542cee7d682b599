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

// Which files rotate at all: the one place that MaxBytes <= 0 and a file
// that is not regular are decided.
TEST(RotationRuleTest, OnlyARegularFileWithAPositiveMaxBytesRotates) {
  FileStatus regular;
  regular.regular = true;
  FileStatus fifo;
  fifo.fifo = true;
  const struct {
    const char* name;
    FileStatus file;
    int64_t max_bytes;
    bool rotates;
  } cases[] = {
      {"regular, MaxBytes 1", regular, 1, true},
      {"regular, MaxBytes 0", regular, 0, false},
      {"regular, MaxBytes -1", regular, -1, false},
      {"regular, largest MaxBytes", regular, INT64_MAX, true},
      {"FIFO, MaxBytes 1", fifo, 1, false},
      {"device, MaxBytes 1", FileStatus{}, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RotationRule::rotates(c.file, c.max_bytes), c.rotates) << c.name;
  }
  EXPECT_FALSE(RotationRule::is_due(99, 1, 101));
  EXPECT_TRUE(RotationRule::is_due(100, 1, 101));
  EXPECT_TRUE(RotationRule::is_due(0, 200, 101));
}

TEST(RotationRuleTest, NoBackupCountMovesNothing) {
  for (int64_t backup_count : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    TemporaryDirectory directory;
    const Files before = {{"events.log", "file\n"}, {"events.log.1", "1\n"}};
    for (const auto& [name, content] : before)
      testsupport::write_file(directory.file(name), content);
    EXPECT_FALSE(RotationRule::shift_backups(FileOperations::system(), directory.file("events.log"),
                                             backup_count));
    EXPECT_EQ(testsupport::directory_files(directory.path()), before) << backup_count;
  }
}

}  // namespace
}  // namespace metering_heartbeat::output
