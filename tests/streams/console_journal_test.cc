// Standard output on the journal: each line carries its syslog priority, so
// that the message about a missing configuration file is a WARNING there. An
// executable of its own: standard output's writer learns at its first use
// whether the stream is the journal, and here that use comes after the
// stream and $JOURNAL_STREAM are set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "streams/console.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::streams {
namespace {

TEST(ConsoleJournalTest, StandardOutputLinesCarryTheirPriorityOnTheJournal) {
  const testsupport::TemporaryDirectory directory;
  const std::string path = directory.write("journal", "");
  const int journal = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(journal, 0);
  struct stat status;
  ASSERT_EQ(::fstat(journal, &status), 0);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  ASSERT_EQ(::dup2(journal, STDOUT_FILENO), STDOUT_FILENO);
  ::setenv("JOURNAL_STREAM",
           (std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)).c_str(), 1);

  Console::write_stdout_line("An information, in the journal at its priority");
  Console::write_stdout_warning_line("A warning, which the journal files as one");
  Console::write_stdout("usage: one\ntwo\n");
  const bool flushed = !Console::flush_stdout().has_value();

  ::unsetenv("JOURNAL_STREAM");
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(journal);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(testsupport::read_file(path),
            "<6>An information, in the journal at its priority\n"
            "<4>A warning, which the journal files as one\n"
            "<6>usage: one\n"
            "<6>two\n");
}

}  // namespace
}  // namespace metering_heartbeat::streams
