// The one writer of a heartbeat file: the lock beside it, taken at set-up,
// held for the writer's life, and asked by the probe without being taken.
#include "output/heartbeat_file_lock.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "output/heartbeat_writer.h"
#include "support/heartbeat_files.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::output {
namespace {

using ::testing::HasSubstr;
using testsupport::heartbeat_record;
using testsupport::TemporaryDirectory;

std::string line(const std::string& tag) {
  const std::string record = heartbeat_record(tag, 400);
  return record.substr(0, record.size() - 1);
}

// The answer of is_held, or the errno of its failure.
struct Held {
  int error = 0;
  bool held = false;
};
Held ask(const std::string& lock_path) {
  Held answer;
  answer.error = HeartbeatFileLock::is_held(lock_path.c_str(), &answer.held);
  return answer;
}

TEST(HeartbeatFileLockTest, ASecondWriterNamesTheFirstAndTouchesNothing) {
  TemporaryDirectory directory;
  const std::string path = directory.file("events.log");
  const std::string lock = directory.file(".events.log.lock");
  EXPECT_EQ(ask(lock).error, ENOENT) << "no writer yet, no lock file";
  auto first = HeartbeatWriter::open({path, 1000, 3});
  EXPECT_FALSE(first->write_line(line("first")));
  const Held held = ask(lock);
  EXPECT_EQ(held.error, 0);
  EXPECT_TRUE(held.held);
  // Another name of the same folder leads to the same lock file.
  std::filesystem::create_directory_symlink(directory.path(), directory.file("link"));
  for (const std::string& other : {path, directory.file("link/events.log")}) {
    SCOPED_TRACE(other);
    try {
      HeartbeatWriter::open({other, 1000, 3});
      ADD_FAILURE() << "a second writer was set up";
    } catch (const HeartbeatFileError& error) {
      EXPECT_THAT(error.what(),
                  HasSubstr("Another program writes the heartbeat file " + other + ": process " +
                            std::to_string(::getpid()) + " holds its lock file "));
    }
  }
  EXPECT_EQ(testsupport::read_file(path), heartbeat_record("first", 400));
  first.reset();
  const Held released = ask(lock);
  EXPECT_EQ(released.error, 0);
  EXPECT_FALSE(released.held) << "the lock goes with its writer";
  EXPECT_NO_THROW(HeartbeatWriter::open({path, 1000, 3}));
}

// Rotation moves the heartbeat file and its backups, never the lock file.
TEST(HeartbeatFileLockTest, RotationLeavesTheLockFileWhereItIs) {
  TemporaryDirectory directory;
  const std::string lock = directory.file(".events.log.lock");
  auto writer = HeartbeatWriter::open({directory.file("events.log"), 1000, 3});
  struct stat before = {};
  ASSERT_EQ(::stat(lock.c_str(), &before), 0);
  for (const char* tag : {"1", "2", "3", "4", "5", "6"})
    EXPECT_FALSE(writer->write_line(line(tag)));
  struct stat after = {};
  ASSERT_EQ(::stat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(ask(lock).held);
  EXPECT_EQ(testsupport::directory_files(directory.path()).size(), 3u)
      << "events.log, .1 and .2, and no backup of the lock file";
}

// A FIFO is never rotated, and a lock file beside a device would be litter.
TEST(HeartbeatFileLockTest, AFifoTakesNoLock) {
  TemporaryDirectory directory;
  const std::string path = directory.file("events.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto writer = HeartbeatWriter::open({path, 1000, 3});
  EXPECT_FALSE(std::filesystem::exists(directory.file(".events.fifo.lock")));
  writer.reset();
  ::close(reader);
}

}  // namespace
}  // namespace metering_heartbeat::output
