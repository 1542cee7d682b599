/*
 * Checks is_journal_stream, which decides whether a descriptor is the stream that a "device:inode"
 * text names. The fixture opens a file in a temporary directory before each test and keeps its
 * device and inode numbers as decimal text, from which the tests build matching and non-matching
 * values.
 */
#include "streams/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temporary_directory.h"

namespace metering_heartbeat::streams {
namespace {

class JournalStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptor_ = ::open(directory_.write("stream", "").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor_, 0);
    struct stat status;
    ASSERT_EQ(::fstat(descriptor_, &status), 0);
    device_ = std::to_string(status.st_dev);
    inode_ = std::to_string(status.st_ino);
  }
  void TearDown() override { ::close(descriptor_); }

  testsupport::TemporaryDirectory directory_;
  int descriptor_ = -1;
  std::string device_;
  std::string inode_;
};

TEST_F(JournalStreamTest, OnlyTheStreamWithTheNamedDeviceAndInodeIsTheJournal) {
  // One more than the real number keeps the value well formed, so that nothing but comparing the
  // numbers can reject it.
  const std::string other_inode = std::to_string(std::stoull(inode_) + 1);
  const std::string other_device = std::to_string(std::stoull(device_) + 1);
  const struct {
    std::string name;
    std::string value;
    bool expected;
  } cases[] = {
      {"same device and inode", device_ + ":" + inode_, true},
      {"another inode", device_ + ":" + other_inode, false},
      {"another device", other_device + ":" + inode_, false},
      {"empty", "", false},
      {"no colon", device_ + inode_, false},
      {"no inode", device_ + ":", false},
      {"no device", ":" + inode_, false},
      {"trailing text", device_ + ":" + inode_ + "x", false},
      {"blank before", " " + device_ + ":" + inode_, false},
      {"sign", "+" + device_ + ":" + inode_, false},
      {"three parts", device_ + ":" + inode_ + ":1", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name + ": " + test_case.value);
    EXPECT_EQ(is_journal_stream(descriptor_, test_case.value.c_str()), test_case.expected);
  }
}

TEST_F(JournalStreamTest, NoVariableOrAClosedDescriptorIsNotTheJournal) {
  EXPECT_FALSE(is_journal_stream(descriptor_, nullptr));
  // The value names the file that was open, so the closed descriptor alone must make the answer
  // false.
  const std::string value = device_ + ":" + inode_;
  ::close(descriptor_);
  EXPECT_FALSE(is_journal_stream(descriptor_, value.c_str()));
  // TearDown closes descriptor_ again, so it must hold an open descriptor by then and not a number
  // already given back.
  descriptor_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace
}  // namespace metering_heartbeat::streams
