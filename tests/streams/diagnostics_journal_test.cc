// Diagnostics on a stream that $JOURNAL_STREAM names carry their syslog
// priority; on any other stream they are exactly as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "streams/diagnostics.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::streams {
namespace {

class DiagnosticsJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = directory_.write("journal", "");
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(descriptor_, 0);
    struct stat status;
    ASSERT_EQ(::fstat(descriptor_, &status), 0);
    stream_ = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  void TearDown() override {
    DiagnosticsChannel::redirect_for_testing(-1);
    ::unsetenv("JOURNAL_STREAM");
    ::close(descriptor_);
  }

  // Every level once, with the channel on the file while $JOURNAL_STREAM is `value`.
  std::string written_with(const char* value) {
    if (value != nullptr) ::setenv("JOURNAL_STREAM", value, 1);
    DiagnosticsChannel::redirect_for_testing(descriptor_);
    const Logger logger("MeteringHeartbeatProducer");
    logger.debug("hidden");
    logger.info("{\"id\": \"e1\"}");
    logger.warning("A warning, in the journal at its priority");
    logger.error("Failed to write a line to the heartbeat file: ENOSPC", "Line: {\"id\": \"e2\"}");
    logger.error("");
    DiagnosticsChannel::flush();
    return testsupport::read_file(path_);
  }

  testsupport::TemporaryDirectory directory_;
  std::string path_;
  int descriptor_ = -1;
  std::string stream_;
};

TEST_F(DiagnosticsJournalTest, EveryLineOnTheJournalStartsWithItsPriority) {
  // Note: each line of a message that spans two is an entry of its own.
  EXPECT_EQ(written_with(stream_.c_str()),
            "<6>{\"id\": \"e1\"}\n"
            "<4>A warning, in the journal at its priority\n"
            "<3>Failed to write a line to the heartbeat file: ENOSPC\n"
            "<3>Line: {\"id\": \"e2\"}\n"
            "<3>\n");
}

TEST_F(DiagnosticsJournalTest, AnyOtherStreamGetsThePlainText) {
  const std::string plain =
      "{\"id\": \"e1\"}\n"
      "A warning, in the journal at its priority\n"
      "Failed to write a line to the heartbeat file: ENOSPC\n"
      "Line: {\"id\": \"e2\"}\n"
      "\n";
  const std::string other_inode =
      stream_.substr(0, stream_.find(':') + 1) +
      std::to_string(std::stoull(stream_.substr(stream_.find(':') + 1)) + 1);
  for (const char* value : {static_cast<const char*>(nullptr), other_inode.c_str(), "journal"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    ASSERT_EQ(::ftruncate(descriptor_, 0), 0);
    EXPECT_EQ(written_with(value), plain);
  }
}

}  // namespace
}  // namespace metering_heartbeat::streams
