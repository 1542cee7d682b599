#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "output/heartbeat_logger.h"
#include "support/captured_diagnostics.h"
#include "support/faulty_file_operations.h"
#include "support/heartbeat_files.h"
#include "support/private_network.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::output {
namespace {

using testsupport::FaultyFileOperations;
using testsupport::heartbeat_record;
using testsupport::summarise;
using Call = FaultyFileOperations::Call;
using Files = std::map<std::string, std::string>;

const std::string kReportStart = "Failed to write a line to the heartbeat file: ";

std::string line_of(const std::string& record) { return record.substr(0, record.size() - 1); }

// A heartbeat file in a directory of its own ("out"), written through a
// file system that fails on demand, with the diagnostics channel captured.
// Some failures are real: a small tmpfs, a read-only bind mount or a file
// size limit on the directory, undone at the end of the test.
class OutputFailureTest : public testing::Test {
 public:
  std::string out() const { return directory_.file("out"); }
  std::string path() const { return out() + "/events.log"; }
  FaultyFileOperations& files() { return files_; }

  void mount_tmpfs(const char* options) {
    REQUIRE_PRIVATE_NETWORK();
    if (::mount("tmpfs", out().c_str(), "tmpfs", 0, options) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounts_ += 1;
  }

  // Takes every free block of the file system that holds `out()`.
  void fill_up() {
    std::ofstream filler(out() + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

  void free_up() { std::filesystem::remove(out() + "/filler"); }

  // Lays a read-only view of `out()` over it. The open file belongs to the
  // mount below, so writes to it go on; names in the directory cannot change.
  void make_read_only() {
    REQUIRE_PRIVATE_NETWORK();
    if (::mount(out().c_str(), out().c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "cannot bind-mount: " << std::strerror(errno);
    }
    mounts_ += 1;
    ASSERT_EQ(::mount(nullptr, out().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);
  }

  void unmount() {
    ASSERT_EQ(::umount2(out().c_str(), MNT_DETACH), 0) << std::strerror(errno);
    mounts_ -= 1;
  }

  // Lets no file grow past `bytes`, with SIGXFSZ ignored so that writes fail
  // with EFBIG instead of ending the process.
  void limit_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &original_limit_);
    rlimit limit = original_limit_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0) << std::strerror(errno);
    limited_ = true;
  }

  void lift_file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &original_limit_);
    ::signal(SIGXFSZ, SIG_DFL);
    limited_ = false;
  }

 protected:
  void SetUp() override { std::filesystem::create_directory(out()); }

  void TearDown() override {
    if (limited_) lift_file_size_limit();
    logger_.reset();
    while (mounts_ > 0) unmount();
  }

  void open_logger(int64_t max_bytes, int64_t backup_count) {
    logger_ = std::make_unique<HeartbeatLogger>(
        HeartbeatWriter::open({path(), max_bytes, backup_count}, files_));
  }

  void write(const std::string& record) { logger_->info(line_of(record)); }

  void clear_out() {
    for (const auto& entry : std::filesystem::directory_iterator(out())) {
      std::filesystem::remove(entry.path());
    }
  }

  Files summarised_files() const { return testsupport::summarised_files(out()); }

  static Files summarised(const Files& files) {
    Files summaries;
    for (const auto& [name, content] : files) summaries[name] = summarise(content);
    return summaries;
  }

  testsupport::TemporaryDirectory directory_;
  FaultyFileOperations files_;
  testsupport::CapturedDiagnostics diagnostics_;
  std::unique_ptr<HeartbeatLogger> logger_;

 private:
  int mounts_ = 0;
  bool limited_ = false;
  rlimit original_limit_{};
};

// Ways to run out of space part-way through a 600-byte record that starts at
// byte 65,400: the first 136 bytes fit, the rest does not.
struct FullDisk {
  const char* name;
  void (*prepare)(OutputFailureTest&);  // before the file is opened
  void (*fill)(OutputFailureTest&);
  void (*free)(OutputFailureTest&);
};

void PrintTo(const FullDisk& source, std::ostream* out) { *out << source.name; }

class FullDiskTest : public OutputFailureTest, public testing::WithParamInterface<FullDisk> {};

TEST_P(FullDiskTest, CutsThePartOfTheLineWrittenAndGoesOn) {
  GetParam().prepare(*this);
  if (IsSkipped() || HasFatalFailure()) return;
  std::string before = std::string(65400 - 1, 'x') + "\n";
  testsupport::write_file(path(), before);
  open_logger(0, 0);
  GetParam().fill(*this);
  std::string lost = heartbeat_record("lost", 600);
  write(lost);
  GetParam().free(*this);
  std::string kept = heartbeat_record("kept", 600);
  write(kept);

  EXPECT_EQ(summarise(testsupport::read_file(path())), summarise(before + kept));
  EXPECT_EQ(summarise(diagnostics_.text()),
            summarise(kReportStart +
                      "short write: wrote 136 of 600 bytes; the part written was "
                      "cut off (write " +
                      path() + ")\nLine: " + lost + lost + kept));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FullDiskTest,
    testing::Values(FullDisk{
                        "SmallTmpfs",
                        [](OutputFailureTest& test) { test.mount_tmpfs("size=128k,mode=0755"); },
                        [](OutputFailureTest& test) { test.fill_up(); },
                        [](OutputFailureTest& test) { test.free_up(); }},
                    FullDisk{"FileSizeLimit", [](OutputFailureTest&) {},
                             [](OutputFailureTest& test) { test.limit_file_size(65536); },
                             [](OutputFailureTest& test) { test.lift_file_size_limit(); }},
                    FullDisk{"FailingFake", [](OutputFailureTest&) {},
                             [](OutputFailureTest& test) { test.files().write_short(136); },
                             [](OutputFailureTest& test) { test.files().heal(); }}),
    [](const testing::TestParamInfo<FullDisk>& param) { return param.param.name; });

// Ways for the directory to refuse changes while the file stays writable.
struct ReadOnlyDirectory {
  const char* name;
  void (*lock)(OutputFailureTest&);
  void (*unlock)(OutputFailureTest&);
};

void PrintTo(const ReadOnlyDirectory& source, std::ostream* out) { *out << source.name; }

class ReadOnlyDirectoryTest : public OutputFailureTest,
                              public testing::WithParamInterface<ReadOnlyDirectory> {};

// The rotation fails after closing the file, so the next line has to open
// it again first, and fails there until the directory can be changed again.
TEST_P(ReadOnlyDirectoryTest, RotationFailsAndTheNextLinesReopen) {
  std::string old_lines = heartbeat_record("1", 600) + heartbeat_record("2", 600);
  testsupport::write_file(path(), old_lines);
  open_logger(1500, 2);
  GetParam().lock(*this);
  if (IsSkipped() || HasFatalFailure()) return;
  std::string rotating = heartbeat_record("rotating", 600);
  std::string reopening = heartbeat_record("reopening", 600);
  std::string recovered = heartbeat_record("recovered", 600);
  write(rotating);
  write(reopening);
  GetParam().unlock(*this);
  write(recovered);

  EXPECT_EQ(summarised_files(),
            summarised({{"events.log", recovered}, {"events.log.1", old_lines}}));
  EXPECT_EQ(summarise(diagnostics_.text()),
            summarise(kReportStart + "EROFS: Read-only file system (rename " + path() + " to " +
                      path() + ".1)\nLine: " + rotating + rotating + kReportStart +
                      "EROFS: Read-only file system (open " + path() + ")\nLine: " + reopening +
                      reopening + recovered));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReadOnlyDirectoryTest,
    testing::Values(ReadOnlyDirectory{"ReadOnlyBindMount",
                                      [](OutputFailureTest& test) { test.make_read_only(); },
                                      [](OutputFailureTest& test) { test.unmount(); }},
                    ReadOnlyDirectory{"FailingFake",
                                      [](OutputFailureTest& test) {
                                        test.files().fail(Call::kRename, EROFS);
                                        test.files().fail(Call::kOpen, EROFS);
                                      },
                                      [](OutputFailureTest& test) { test.files().heal(); }}),
    [](const testing::TestParamInfo<ReadOnlyDirectory>& param) { return param.param.name; });

// Whichever step of a rotating line fails, the line is reported and lost, and
// the next line puts everything in order again.
TEST_F(OutputFailureTest, EachFailingStepLosesOnlyItsLine) {
  static const struct {
    Call call;
    int error_number;
    const char* failure;  // kind, message and where, as the report gives them
  } kCases[] = {
      {Call::kSize, EIO, "EIO: Input/output error (measure {path})"},
      {Call::kClose, EIO, "EIO: Input/output error (close {path})"},
      {Call::kRemove, EACCES, "EACCES: Permission denied (remove {path}.2)"},
      {Call::kRename, EXDEV, "EXDEV: Invalid cross-device link (rename {path}.1 to {path}.2)"},
      {Call::kOpen, EACCES, "EACCES: Permission denied (open {path})"},
      {Call::kWrite, ENOSPC, "ENOSPC: No space left on device (write {path})"},
      {Call::kList, EIO, "EIO: Input/output error (list {out})"},
  };
  std::string old_lines = heartbeat_record("1", 600) + heartbeat_record("2", 600);
  std::string lost = heartbeat_record("lost", 600);
  std::string kept = heartbeat_record("kept", 600);
  for (const auto& test_case : kCases) {
    std::string failure = test_case.failure;
    for (size_t at; (at = failure.find("{path}")) != std::string::npos;) {
      failure.replace(at, 6, path());
    }
    if (size_t at = failure.find("{out}"); at != std::string::npos) failure.replace(at, 5, out());
    SCOPED_TRACE(failure);
    clear_out();
    testsupport::write_file(path(), old_lines);
    testsupport::write_file(path() + ".1", "1\n");
    testsupport::write_file(path() + ".2", "2\n");
    open_logger(1500, 2);
    testsupport::CapturedDiagnostics diagnostics;
    files_.fail(test_case.call, test_case.error_number);
    write(lost);
    files_.heal();
    write(kept);

    EXPECT_EQ(
        summarised_files(),
        summarised({{"events.log", kept}, {"events.log.1", old_lines}, {"events.log.2", "1\n"}}));
    EXPECT_EQ(summarise(diagnostics.text()),
              summarise(kReportStart + failure + "\nLine: " + lost + lost + kept));
  }
}

// When the part of a line already written cannot be cut off, the next record
// starts with a line feed as long as it goes into the same file.
TEST_F(OutputFailureTest, AFragmentThatStaysEndsBeforeTheNextLine) {
  static const struct {
    const char* name;
    int64_t backup_count;
    size_t next_length;
    bool moved_away;
  } kCases[] = {
      {"same file", 2, 500, false},
      {"file rotated into a backup", 2, 600, true},
      {"same file reopened without backups", 0, 600, false},
  };
  std::string old_lines = heartbeat_record("1", 600) + heartbeat_record("2", 600);
  std::string lost = heartbeat_record("lost", 600);
  std::string fragment = lost.substr(0, 100);
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    clear_out();
    testsupport::write_file(path(), old_lines);
    open_logger(1900, test_case.backup_count);
    testsupport::CapturedDiagnostics diagnostics;
    files_.write_short(100);
    files_.fail(Call::kTruncate, EIO);
    write(lost);
    files_.heal();
    std::string next = heartbeat_record("next", test_case.next_length);
    write(next);

    Files expected = test_case.moved_away
                         ? Files{{"events.log", next}, {"events.log.1", old_lines + fragment}}
                         : Files{{"events.log", old_lines + fragment + "\n" + next}};
    EXPECT_EQ(summarised_files(), summarised(expected));
    EXPECT_EQ(summarise(diagnostics.text()),
              summarise(kReportStart +
                        "short write: wrote 100 of 600 bytes; the part written "
                        "stays and the next line starts on a new line (write " +
                        path() + ")\nLine: " + lost + lost + next));
  }
}

}  // namespace
}  // namespace metering_heartbeat::output
