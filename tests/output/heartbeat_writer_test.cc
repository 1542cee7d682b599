/*
 * Drives the heartbeat writer on files and FIFOs in temporary directories and checks what is left
 * there: which lines, in which file, with which permissions. Records are built with their line
 * feed, lose it on the way into write_line, which adds its own, and are then compared with what
 * the directory holds. The umask and the working directory belong to the whole process, so the
 * tests that change them put them back. The last test wraps the file operations to see the order
 * in which a line reaches the file and the diagnostics channel.
 */
#include "output/heartbeat_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "output/heartbeat_logger.h"
#include "streams/diagnostics.h"
#include "support/captured_diagnostics.h"
#include "support/heartbeat_files.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::output {
namespace {

using testsupport::heartbeat_record;
using testsupport::summarise;
using testsupport::summarised_files;
using testsupport::TemporaryDirectory;
using Files = std::map<std::string, std::string>;

// Cuts the last byte without looking at it, so a record must come with its line feed; a line
// passed without one would lose a byte of its text.
std::string without_line_feed(const std::string& record) {
  return record.substr(0, record.size() - 1);
}

// Writes `records` (each ending in its line feed) through `writer`,
// failing the test on any failure.
void write_records(HeartbeatWriter& writer, const std::vector<std::string>& records) {
  for (const std::string& record : records) {
    std::optional<FileError> failure = writer.write_line(without_line_feed(record));
    // A failed ASSERT returns from this helper only: the remaining records are not written, but
    // the calling test goes on to its own checks.
    ASSERT_FALSE(failure) << failure->what();
  }
}

std::string repeated(char byte, size_t count) { return std::string(count, byte); }

// The 512 bytes include the line feed. Both constants must stay above kRotationCases, which copies
// them while the file's globals are initialised from top to bottom.
const std::string kA = heartbeat_record("a", 512);
const std::string kB = heartbeat_record("b", 512);

struct RotationCase {
  const char* name;
  int64_t max_bytes;
  int64_t backup_count;
  // File names are relative to the case's directory. An empty map means that the writer has to
  // create the file itself.
  Files before;  // the directory when the writer opens the file
  std::vector<std::string> records;
  // The whole directory after the last record, not just the changed files: a file missing here or
  // one too many fails the case.
  Files after;
};

// A line rotates first when the file's size plus the line with its line feed reaches MaxBytes:
// 4607 + 512 = 5119 stays, 4608 + 512 = 5120 rotates. An empty file is no exception, so the
// 6000-byte record turns the empty file into backup 1, and the next record pushes that to backup
// 2. Backups move up only as far as the first gap needs: with 1, 2, 3 and 5 present, 3 becomes 4
// and 5 stays.
const RotationCase kRotationCases[] = {
    {"a record ending at 5,119 bytes stays in the file",
     5120,
     5,
     {{"events.log", repeated('x', 4607)}},
     {kA},
     {{"events.log", repeated('x', 4607) + kA}}},
    {"a record ending at exactly 5,120 bytes rotates first",
     5120,
     5,
     {{"events.log", repeated('x', 4608)}},
     {kA},
     {{"events.log", kA}, {"events.log.1", repeated('x', 4608)}}},
    {"an oversized record goes whole into a fresh file, even after an empty one",
     5120,
     2,
     {},
     {heartbeat_record("big", 6000), kA},
     {{"events.log", kA}, {"events.log.1", heartbeat_record("big", 6000)}, {"events.log.2", ""}}},
    {"a restart keeps the old content and rotates it at once",
     5120,
     5,
     {{"events.log", repeated('x', 5000)}},
     {kA},
     {{"events.log", kA}, {"events.log.1", repeated('x', 5000)}}},
    {"MaxBytes 0 never rotates",
     0,
     5,
     {{"events.log", repeated('x', 6000)}},
     {kA, kB},
     {{"events.log", repeated('x', 6000) + kA + kB}}},
    {"negative MaxBytes never rotates",
     -1,
     5,
     {{"events.log", repeated('x', 6000)}},
     {kA, kB},
     {{"events.log", repeated('x', 6000) + kA + kB}}},
    {"BackupCount 0 reopens the same file",
     5120,
     0,
     {{"events.log", repeated('x', 5000)}},
     {kA, kB},
     {{"events.log", repeated('x', 5000) + kA + kB}}},
    {"negative BackupCount reopens the same file",
     5120,
     -2,
     {{"events.log", repeated('x', 5000)}, {"events.log.1", "1\n"}},
     {kA},
     {{"events.log", repeated('x', 5000) + kA}, {"events.log.1", "1\n"}}},
    {"BackupCount 1 replaces backup 1",
     5120,
     1,
     {{"events.log", repeated('x', 5000)}, {"events.log.1", "1\n"}},
     {kA},
     {{"events.log", kA}, {"events.log.1", repeated('x', 5000)}}},
    {"a full set of backups loses the oldest",
     5120,
     3,
     {{"events.log", repeated('x', 5000)},
      {"events.log.1", "1\n"},
      {"events.log.2", "2\n"},
      {"events.log.3", "3\n"}},
     {kA},
     {{"events.log", kA},
      {"events.log.1", repeated('x', 5000)},
      {"events.log.2", "1\n"},
      {"events.log.3", "2\n"}}},
    {"a lowered BackupCount leaves the higher backups alone",
     5120,
     2,
     {{"events.log", repeated('x', 5000)},
      {"events.log.1", "1\n"},
      {"events.log.2", "2\n"},
      {"events.log.3", "3\n"},
      {"events.log.4", "4\n"},
      {"events.log.5", "5\n"}},
     {kA},
     {{"events.log", kA},
      {"events.log.1", repeated('x', 5000)},
      {"events.log.2", "1\n"},
      {"events.log.3", "3\n"},
      {"events.log.4", "4\n"},
      {"events.log.5", "5\n"}}},
    {"a missing backup is a gap that the one below fills",
     5120,
     5,
     {{"events.log", repeated('x', 5000)},
      {"events.log.1", "1\n"},
      {"events.log.2", "2\n"},
      {"events.log.3", "3\n"},
      {"events.log.5", "5\n"}},
     {kA},
     {{"events.log", kA},
      {"events.log.1", repeated('x', 5000)},
      {"events.log.2", "1\n"},
      {"events.log.3", "2\n"},
      {"events.log.4", "3\n"},
      {"events.log.5", "5\n"}}},
    {"the oldest backup stays when the one below it is missing",
     5120,
     3,
     {{"events.log", repeated('x', 5000)}, {"events.log.1", "1\n"}, {"events.log.3", "3\n"}},
     {kA},
     {{"events.log", kA},
      {"events.log.1", repeated('x', 5000)},
      {"events.log.2", "1\n"},
      {"events.log.3", "3\n"}}},
    {"the largest BackupCount moves the backups there are",
     5120,
     std::numeric_limits<int64_t>::max(),
     {{"events.log", repeated('x', 5000)},
      {"events.log.1", "1\n"},
      {"events.log.2", "2\n"},
      {"events.log.4", "4\n"}},
     {kA},
     {{"events.log", kA},
      {"events.log.1", repeated('x', 5000)},
      {"events.log.2", "1\n"},
      {"events.log.3", "2\n"},
      {"events.log.5", "4\n"}}},
    {"names that only look like backups stay",
     5120,
     3,
     {{"events.log", repeated('x', 5000)},
      {"events.log.1", "1\n"},
      {"events.log.01", "01\n"},
      {"events.log.0", "0\n"},
      {"events.log.1.gz", "gz\n"},
      {"events.log.-1", "-1\n"},
      {"events.log.", "dot\n"},
      {"events.log.99999999999999999999", "huge\n"},
      {"events.logs.1", "logs\n"},
      {"other.log.1", "other\n"}},
     {kA},
     {{"events.log", kA},
      {"events.log.1", repeated('x', 5000)},
      {"events.log.2", "1\n"},
      {"events.log.01", "01\n"},
      {"events.log.0", "0\n"},
      {"events.log.1.gz", "gz\n"},
      {"events.log.-1", "-1\n"},
      {"events.log.", "dot\n"},
      {"events.log.99999999999999999999", "huge\n"},
      {"events.logs.1", "logs\n"},
      {"other.log.1", "other\n"}}},
};

TEST(HeartbeatWriterTest, RotatesByTheSizeRule) {
  for (const RotationCase& test_case : kRotationCases) {
    SCOPED_TRACE(test_case.name);
    // A directory for each case, since files left by one case would count as backups in the next.
    TemporaryDirectory directory;
    for (const auto& [name, content] : test_case.before) {
      testsupport::write_file(directory.file(name), content);
    }
    // The writer stays open while the directory is read below, so a line has to be in the file
    // when write_line returns, not when the writer closes.
    auto writer = HeartbeatWriter::open(
        {directory.file("events.log"), test_case.max_bytes, test_case.backup_count});
    write_records(*writer, test_case.records);
    Files expected;
    // Summarised like the files read back, so that both sides of the comparison have the same
    // form.
    for (const auto& [name, content] : test_case.after) expected[name] = summarise(content);
    EXPECT_EQ(summarised_files(directory.path()), expected);
  }
}

TEST(HeartbeatWriterTest, APathThatNamesAFifoIsWrittenButNeverRotated) {
  TemporaryDirectory directory;
  const std::string path = directory.file("events.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The reader comes first: opening a FIFO for writing blocks, or fails with ENXIO if
  // non-blocking, while nobody has it open for reading. O_NONBLOCK lets this open return without a
  // writer.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // With MaxBytes 1 a regular file would rotate before every line, so three lines that arrive in
  // one FIFO show that the size rule is not applied to it.
  auto writer = HeartbeatWriter::open({path, 1, 2});
  write_records(*writer, {"first\n", "second\n", "third\n"});

  char buffer[64] = {};
  // One read is enough: the three lines make 6 + 7 + 6 = 19 bytes and are all in the FIFO by now.
  // A failed read gives -1, which the next check turns into an empty text.
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "first\nsecond\nthird\n");
  struct stat status = {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // A rename would have moved the FIFO to .1 and left a regular file, or nothing, at the path.
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
}

// A reader that stalls: lines longer than PIPE_BUF, of lengths that leave
// page-sized slots of the FIFO nearly empty, either reach it whole or fail
// whole, whatever the FIFO's capacity; and once the reader has read all, a
// long line goes in again.
TEST(HeartbeatWriterTest, AFifoWhoseReaderStallsGetsOnlyWholeLines) {
  for (const int capacity : {4096, 16384, 65536}) {
    // Lengths of 4097 and 8193 bytes run a single byte into another 4096-byte page, where a count
    // of free bytes and a count of free pages differ the most.
    for (const size_t length : {4097u, 4405u, 6000u, 8193u, 12000u}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + ", lines of " + std::to_string(length) +
                   " bytes");
      TemporaryDirectory directory;
      const std::string path = directory.file("events.fifo");
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      // The kernel may round the capacity up and returns the one it set, hence "at least" instead
      // of "equal".
      ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, capacity), capacity);
      auto writer = HeartbeatWriter::open({path, 0, 0});
      // Reads until the FIFO is empty. The writer still has it open, so the end shows as a failed
      // read (EAGAIN, as the reader is non-blocking) and not as end of file; a blocking reader
      // would hang here.
      auto drain = [reader] {
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
          text.append(buffer, got);
        return text;
      };
      std::string expected;
      // The second round starts on a FIFO just emptied, after a round that may have filled it, so
      // a writer left in a bad state by a refused line would show.
      for (int round = 0; round < 2; ++round) {
        // Nobody reads during these 24 lines. Even the shortest make 24 x 4097 = 98,328 bytes,
        // more than a FIFO of 65,536 holds, so some lines have to be refused.
        for (int line = 0; line < 24; ++line) {
          std::string record =
              heartbeat_record(std::to_string(round) + "." + std::to_string(line), length);
          record.pop_back();
          // No failure means the writer claims the whole line went in; a refused line is left out.
          // The FIFO must then hold exactly the claimed lines, so a fragment of a refused line
          // fails the comparison. With a capacity of 4096 even one line of 4097 bytes is too long.
          if (!writer->write_line(record)) expected += record + "\n";
        }
        ASSERT_EQ(drain(), expected) << "a line reached the FIFO in part";
        expected.clear();
      }
      ::close(reader);
    }
  }
}

// The tag of every line in `content`, in order.
std::vector<std::string> tags(const std::string& content) {
  std::vector<std::string> found;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    // The tag is the text before the line's first dot, so a tag must not hold a dot itself. The
    // content must be empty or end in a line feed, because the next line is looked for just after
    // it.
    found.push_back(content.substr(start, content.find('.', start) - start));
    start = end + 1;
  }
  return found;
}

// Both ends are included: numbered(55, 60) gives six names. The result is empty when `first` is
// above `last`.
std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> names;
  for (int number = first; number <= last; ++number) names.push_back(std::to_string(number));
  return names;
}

// MaxBytes 5120, BackupCount 5 and 512-byte records: every file takes nine
// lines, the rotations come before lines 10, 19, 28, 37, 46 and 55, and from
// the one before line 55 on the oldest nine lines are lost.
TEST(HeartbeatWriterTest, WorkedExampleOfSixtyLines) {
  TemporaryDirectory directory;
  std::string path = directory.file("events.log");
  auto writer = HeartbeatWriter::open({path, 5120, 5});
  for (int line = 1; line <= 60; ++line) {
    write_records(*writer, {heartbeat_record(std::to_string(line), 512)});
    std::vector<std::string> current = tags(testsupport::read_file(path));
    int first_of_file = line - (line - 1) % 9;
    ASSERT_EQ(current, numbered(first_of_file, line)) << "after line " << line;
  }
  std::map<std::string, std::vector<std::string>> lines_by_file;
  for (const auto& [name, content] : testsupport::directory_files(directory.path())) {
    lines_by_file[name] = tags(content);
  }
  std::map<std::string, std::vector<std::string>> expected = {
      {"events.log", numbered(55, 60)},   {"events.log.1", numbered(46, 54)},
      {"events.log.2", numbered(37, 45)}, {"events.log.3", numbered(28, 36)},
      {"events.log.4", numbered(19, 27)}, {"events.log.5", numbered(10, 18)},
  };
  EXPECT_EQ(lines_by_file, expected);
}

TEST(HeartbeatWriterTest, CreatesTheFileWithTheDefaultPermissionsUnderTheUmask) {
  static const struct {
    mode_t umask;
    // What the umask leaves of 0666: under 027 the group loses write and others lose everything,
    // which gives 0640.
    mode_t expected;
  } kCases[] = {{022, 0644}, {027, 0640}, {0, 0666}};
  for (const auto& test_case : kCases) {
    TemporaryDirectory directory;
    // Set after the directory is made, so it affects only the writer's files, and restored before
    // the first ASSERT, so that a failure cannot leave it changed for later tests.
    mode_t original = ::umask(test_case.umask);
    auto writer = HeartbeatWriter::open({directory.file("events.log"), 1000, 2});
    // The second record rotates (600 + 600 is over 1000), so events.log.1 is the file made at
    // set-up and events.log the one made by the rotation. Both have to be created while the umask
    // is in force.
    write_records(*writer, {heartbeat_record("1", 600), heartbeat_record("2", 600)});
    ::umask(original);
    for (const char* name : {"events.log", "events.log.1"}) {
      struct stat status = {};
      ASSERT_EQ(::stat(directory.file(name).c_str(), &status), 0) << name;
      EXPECT_EQ(status.st_mode & 0777, test_case.expected)
          << name << " under umask " << std::oct << test_case.umask;
    }
  }
}

// No directory named here has to exist. ".." drops the component before it without following
// symbolic links and stops at the root, an absolute path ignores the working directory, and an
// empty path becomes the working directory itself.
TEST(AbsoluteNormalPathTest, ResolvesAgainstTheWorkingDirectoryInTextAlone) {
  static const struct {
    const char* path;
    const char* expected;
  } kCases[] = {
      {"events.log", "/srv/hb/events.log"},
      {"./out//events.log", "/srv/hb/out/events.log"},
      {"../other/./events.log", "/srv/other/events.log"},
      {"/var//log/../hb/./events.log", "/var/hb/events.log"},
      {"/../../events.log", "/events.log"},
      {"out/", "/srv/hb/out"},
      {"", "/srv/hb"},
      {"..", "/srv"},
  };
  for (const auto& test_case : kCases) {
    EXPECT_EQ(absolute_normal_path(test_case.path, "/srv/hb"), test_case.expected)
        << "path \"" << test_case.path << "\"";
  }
}

// Keeps the working directory of the test process as it was.
class WorkingDirectoryTest : public testing::Test {
 protected:
  // getcwd fails if the path does not fit the buffer; the ASSERT then ends the test before its
  // body can change the directory.
  void SetUp() override { ASSERT_NE(::getcwd(original_, sizeof original_), nullptr); }
  // Runs even when the test body has failed, so a failed check does not leave later tests in
  // another directory.
  void TearDown() override { ASSERT_EQ(::chdir(original_), 0); }

 private:
  char original_[4096] = {};
};

TEST_F(WorkingDirectoryTest, RelativePathIsFixedAtSetUp) {
  TemporaryDirectory directory;
  ASSERT_EQ(::chdir(directory.path().c_str()), 0);
  // There is no directory "sub": the path opens only because "sub/.." is removed in the text
  // before the system sees it.
  auto logger = HeartbeatLogger::open({"./sub/../events.log", 1000, 2});
  // Leaves the directory before the first line. The second record rotates, which renames and opens
  // by path, and a path still relative would now be looked up in "/".
  ASSERT_EQ(::chdir("/"), 0);
  testsupport::CapturedDiagnostics diagnostics;
  for (const char* tag : {"first", "second"})
    logger->info(without_line_feed(heartbeat_record(tag, 600)));

  EXPECT_EQ(logger->writer().path(), directory.file("events.log"));
  Files expected = {{"events.log", summarise(heartbeat_record("second", 600))},
                    {"events.log.1", summarise(heartbeat_record("first", 600))}};
  EXPECT_EQ(summarised_files(directory.path()), expected);
}

TEST_F(WorkingDirectoryTest, SetUpFailsWithTheReasonAndThePath) {
  TemporaryDirectory directory;
  ASSERT_EQ(::chdir(directory.path().c_str()), 0);
  // Not static, because the paths depend on this run's directory. The NUL case passes the length
  // 11, as a string built from the bare literal would end at "events", a name that can be opened.
  // Reasons are matched as parts of the message, and the path expected in it is the resolved one:
  // the trailing slash is gone and the NUL is shown escaped.
  const struct {
    const char* name;
    std::string path;
    std::string reason;
    std::string named_path;
  } kCases[] = {
      {"missing directory", "missing/events.log", "No such file or directory",
       directory.file("missing/events.log")},
      {"path naming a directory", directory.path() + "/", "Is a directory", directory.path()},
      {"empty path naming the working directory", "", "Is a directory", directory.path()},
      {"NUL in the path", std::string("events\0.log", 11), "holds a NUL character",
       "'events\\x00.log'"},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    try {
      // Only a StartupError is caught; any other exception leaves the test and fails it.
      HeartbeatLogger::open({test_case.path, 5120, 5});
      ADD_FAILURE() << "set-up succeeded";
    } catch (const base::StartupError& error) {
      EXPECT_NE(std::string(error.what()).find(test_case.reason), std::string::npos)
          << error.what();
      EXPECT_NE(std::string(error.what()).find(test_case.named_path), std::string::npos)
          << error.what();
    }
  }
  // A set-up that fails must not leave a heartbeat file behind.
  EXPECT_TRUE(testsupport::directory_files(directory.path()).empty());
}

// Only a relative path needs the working directory.
TEST_F(WorkingDirectoryTest, AnAbsolutePathNeedsNoWorkingDirectory) {
  TemporaryDirectory directory;
  const std::string gone = directory.file("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  // The process stays in the removed directory, and from here on asking for the working directory
  // fails.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);

  auto writer = HeartbeatWriter::open({directory.file("events.log"), 1000, 2});
  write_records(*writer, {heartbeat_record("1", 600)});
  EXPECT_EQ(testsupport::read_file(directory.file("events.log")), heartbeat_record("1", 600));
  try {
    // The same directory state as for the writer above; only the relative path makes the
    // difference.
    HeartbeatWriter::open({"events.log", 1000, 2});
    ADD_FAILURE() << "a relative path was resolved without a working directory";
  } catch (const HeartbeatFileError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot resolve the heartbeat file path"),
              std::string::npos)
        << error.what();
  }
}

// Records what the diagnostics channel held when each record reached the file.
class ChannelWatchingFileOperations final : public FileOperations {
 public:
  // Keeps a reference, so the captured diagnostics must outlive this object.
  explicit ChannelWatchingFileOperations(const testsupport::CapturedDiagnostics& diagnostics)
      : diagnostics_(diagnostics) {}

  // One entry for each call of write, in order, so its length also tells how many calls the lines
  // took.
  std::vector<std::string> channel_at_write;

  std::error_code write(int descriptor, std::string_view data, size_t* written) override {
    // Taken before the bytes go to the file: a copy sent to the channel ahead of the write would
    // already be in this text.
    channel_at_write.push_back(diagnostics_.text());
    return real_.write(descriptor, data, written);
  }
  // This and the other overrides pass straight on to the system's operations, so the writer
  // behaves as it does without the watcher.
  std::error_code open_for_append(const std::string& path, int* descriptor) override {
    return real_.open_for_append(path, descriptor);
  }
  std::error_code size(int descriptor, int64_t* size) override {
    return real_.size(descriptor, size);
  }
  std::error_code fifo_fill(int descriptor, size_t* unread, size_t* capacity) override {
    return real_.fifo_fill(descriptor, unread, capacity);
  }
  std::error_code truncate(int descriptor, int64_t size) override {
    return real_.truncate(descriptor, size);
  }
  std::error_code close(int descriptor) override { return real_.close(descriptor); }
  std::error_code rename(const std::string& from, const std::string& to) override {
    return real_.rename(from, to);
  }
  std::error_code remove(const std::string& path) override { return real_.remove(path); }
  bool exists(const std::string& path) override { return real_.exists(path); }
  std::error_code path_status(const std::string& path, FileStatus* status) override {
    return real_.path_status(path, status);
  }
  std::error_code open_file_status(int descriptor, FileStatus* status) override {
    return real_.open_file_status(descriptor, status);
  }
  std::error_code list_directory(const std::string& directory,
                                 std::vector<std::string>* names) override {
    return real_.list_directory(directory, names);
  }

 private:
  const testsupport::CapturedDiagnostics& diagnostics_;
  FileOperations& real_ = FileOperations::system();
};

TEST(HeartbeatLoggerTest, CopiesEachLineToTheChannelAfterTheFile) {
  TemporaryDirectory directory;
  testsupport::CapturedDiagnostics diagnostics;
  // Declared before the logger, which writes through it, and so destroyed after it.
  ChannelWatchingFileOperations files(diagnostics);
  HeartbeatLogger logger(HeartbeatWriter::open({directory.file("events.log"), 0, 0}, files));
  streams::Logger diagnostics_logger("MeteringHeartbeatProducer");

  logger.info("first");
  // Goes to the channel alone; its place between the two lines shows that both loggers share one
  // channel in the order of their calls.
  diagnostics_logger.warning("a warning");
  logger.info("second");

  EXPECT_EQ(testsupport::read_file(directory.file("events.log")), "first\nsecond\n");
  EXPECT_EQ(diagnostics.text(), "first\na warning\nsecond\n");
  // The first write finds the channel empty, and the second finds the first line and the warning
  // but not "second". Copying before writing would give "first\n" as the first entry, and a
  // separate write for the line feed would give more than two entries.
  std::vector<std::string> expected_at_write = {"", "first\na warning\n"};
  EXPECT_EQ(files.channel_at_write, expected_at_write);
}

}  // namespace
}  // namespace metering_heartbeat::output
