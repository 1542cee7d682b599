// The real program in surroundings that could kill it, silence it or corrupt
// its file: closed descriptors, readers that go away or stall, a file size
// limit, a hang-up, a heartbeat file that is removed, moved or no file at all,
// a working directory that has gone, odd configuration paths and values. Each
// case starts the program in namespaces of its own and looks at what the
// heartbeat file, standard error and the exit status show. No case depends on
// how quickly anything happens: every wait is for something to show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_configuration.h"
#include "support/event_lines.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using testsupport::complete_lines;
using testsupport::event_lines;
using testsupport::kConfigLine;
using testsupport::Launch;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;
using testsupport::Stream;
using testsupport::timestamp_of;
using testsupport::wall_clock_ms;
using testsupport::without_stamp;

constexpr milliseconds kPatience{15000};  // bound of every wait; never reached when all is well
const std::string kBinary = testsupport::program_path();

// The length of one record of the end-to-end event: its line and line feed.
// The placeholders ID and TS stand for the quoted id (36 characters) and the
// quoted timestamp (13 digits).
size_t record_length() { return kConfigLine.size() - 4 + (36 + 2) + (13 + 2) + 1; }

// The fixture: the program started in the test's folder and namespaces, and
// the waits and checks that the cases share.
class SurroundingsTest : public ::testing::Test {
 public:
  std::string file(const std::string& name) const { return directory_.file(name); }
  ProgramRun& run() { return *run_; }
  std::string errors() const { return run_->stderr_text(); }

  std::vector<std::string> lines_in(const std::string& name) const {
    return complete_lines(testsupport::read_file(file(name)));
  }
  std::vector<std::string> heartbeat_lines() const { return lines_in("heartbeat.json"); }

  // Waits until the file `name` holds `count` complete lines.
  void await_lines_in(const std::string& name, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (lines_in(name).size() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << name << ": " << lines_in(name).size();
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  void await_heartbeat_lines(size_t count) { await_lines_in("heartbeat.json", count); }

  void await_errors(const std::function<bool(const std::string&)>& condition) {
    ASSERT_TRUE(run_->await_stderr(condition, kPatience)) << errors();
  }
  void await_error_events(size_t count) {
    await_errors([count](const std::string& text) { return event_lines(text).size() >= count; });
  }
  // Waits until standard error shows `fragment`.
  void await_error_text(const std::string& fragment) {
    await_errors([&](const std::string& text) { return text.find(fragment) != std::string::npos; });
  }

  void signal(int signum) {
    signalled_ms_ = wall_clock_ms();
    run_->send_signal(signum);
  }

  void await_end(const ProcessEnd& expected) {
    std::optional<ProcessEnd> end = run().await_end(kPatience);
    ASSERT_TRUE(end.has_value()) << "still running";
    EXPECT_EQ(*end, expected) << describe(*end) << "\n" << errors();
  }

  // The last line was stamped after the signal: it is the termination's event.
  void expect_last_event_after_signal(const std::vector<std::string>& lines) const {
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(timestamp_of(lines.back()) + 1, signalled_ms_) << "the last event is the signal's";
  }

  // Every line is an event of the configuration, and no two are the same.
  static void expect_only_events(const std::vector<std::string>& lines) {
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), lines.size()) << "a line is there twice";
    for (const std::string& line : lines) EXPECT_EQ(without_stamp(line), kConfigLine) << line;
  }

  // The heartbeat file holds events only, the last one the signal's;
  // standard error holds the same events in the same order and ends with the last.
  void expect_same_events_everywhere() {
    std::vector<std::string> lines = heartbeat_lines();
    expect_only_events(lines);
    ASSERT_NO_FATAL_FAILURE(expect_last_event_after_signal(lines));
    EXPECT_EQ(event_lines(errors()), lines);
    EXPECT_TRUE(errors().ends_with(lines.back() + "\n"));
  }

  // The heartbeat file holds at least `count` lines, events only, the last
  // one the signal's.
  void expect_only_events_in_the_file(size_t count) {
    std::vector<std::string> lines = heartbeat_lines();
    EXPECT_GE(lines.size(), count);
    expect_only_events(lines);
    expect_last_event_after_signal(lines);
  }

  // Every line rotated into a backup of its own (MaxBytes 1), the newest in
  // the file, the first backup of all the empty file of the start.
  void expect_one_line_per_file() {
    std::vector<std::string> from_oldest;
    int number = 1;
    while (std::filesystem::exists(file("heartbeat.json." + std::to_string(number)))) ++number;
    EXPECT_TRUE(lines_in("heartbeat.json." + std::to_string(number - 1)).empty());
    for (int backup = number - 2; backup >= 1; --backup) {
      std::vector<std::string> lines = lines_in("heartbeat.json." + std::to_string(backup));
      EXPECT_EQ(lines.size(), 1u) << "backup " << backup;
      from_oldest.insert(from_oldest.end(), lines.begin(), lines.end());
    }
    std::vector<std::string> current = heartbeat_lines();
    EXPECT_EQ(current.size(), 1u);
    from_oldest.insert(from_oldest.end(), current.begin(), current.end());
    EXPECT_EQ(from_oldest, event_lines(errors()));
    expect_last_event_after_signal(from_oldest);
  }

  // Start-up failed with a message holding `fragment`, and no event was
  // written anywhere.
  void expect_refused(const std::string& fragment) {
    EXPECT_NE(errors().find(fragment), std::string::npos) << errors();
    EXPECT_TRUE(event_lines(errors()).empty());
    EXPECT_EQ(run().stdout_text().find("will keep retrying"), std::string::npos);
  }

  // What a FIFO in the folder holds, read without waiting.
  std::string drain_fifo() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fifo_reader_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

  int fifo_reader() const { return fifo_reader_; }

  // Makes the FIFO `name` in the folder and opens its reading end.
  void make_fifo_with_reader(const std::string& name) {
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
    fifo_reader_ = ::open(file(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader_, 0);
  }

 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sandbox_ = std::make_unique<testsupport::MetadataSandbox>();
  }

  void TearDown() override {
    if (fifo_reader_ >= 0) ::close(fifo_reader_);
  }

  // Starts the program with the [Output] section `output` ("{dir}" standing
  // for the test's folder, where it runs and its configuration is
  // heartbeat.ini) and `arguments` (none: --configFile heartbeat.ini). In a
  // removed working directory, the program runs through a shell that
  // removes it first.
  void start(std::string output, const Launch& launch = {}, std::vector<std::string> arguments = {},
             bool in_removed_working_directory = false) {
    for (size_t at; (at = output.find("{dir}")) != std::string::npos;) {
      output.replace(at, 5, directory_.path());
    }
    testsupport::write_file(file("heartbeat.ini"), testsupport::kEndToEndEventSection + output);
    if (arguments.empty()) arguments = {"--configFile", "heartbeat.ini"};
    std::vector<std::string> command{kBinary};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (in_removed_working_directory) {
      std::filesystem::create_directory(file("gone"));
      command = {"/bin/sh", "-c", "cd gone && rmdir ../gone && exec \"$0\" --configFile \"$1\"",
                 kBinary, file("heartbeat.ini")};
    }
    run_ = std::make_unique<ProgramRun>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
        directory_.path(), launch);
  }

 private:
  std::unique_ptr<testsupport::MetadataSandbox> sandbox_;
  testsupport::TemporaryDirectory directory_;
  std::unique_ptr<ProgramRun> run_;
  uint64_t signalled_ms_ = 0;
  int fifo_reader_ = -1;
};

std::string output(const std::string& keys) { return "[Output]\n" + keys + "\n"; }

const std::string kQuickTicks =
    "Path = heartbeat.json\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05";

// When a case signals the program: never (it ends by itself), once the
// heartbeat file holds `count` lines, or once standard error shows `count` events.
enum class SignalWhen { kNever, kFileLines, kErrorEvents };
// What a case checks once the program has ended, with the checks of the fixture.
enum class Check {
  kNothing,
  kOnlyEventsInTheFile,
  kSameEventsEverywhere,
  kOneLinePerFile,
  kRefused
};

struct SurroundingsCase {
  const char* name;
  std::string output;  // the [Output] section
  Launch launch = {};
  std::vector<std::string> arguments = {};  // none: --configFile heartbeat.ini
  bool in_removed_working_directory = false;
  SignalWhen signal_when = SignalWhen::kNever;
  size_t count = 0;
  int signum = SIGTERM;
  ProcessEnd end = ProcessEnd::exit_status(0);
  Check check = Check::kNothing;
  std::string refused = "";  // for Check::kRefused: part of the message

  friend void PrintTo(const SurroundingsCase& c, std::ostream* out) { *out << c.name; }
};

const SurroundingsCase kCases[] = {
    {.name = "StandardErrorClosed",
     .output = output(kQuickTicks),
     .launch = {.standard_error = Stream::kClosed},
     .signal_when = SignalWhen::kFileLines,
     .count = 3,
     .check = Check::kOnlyEventsInTheFile},
    {.name = "EveryStandardDescriptorClosed",
     .output = output(kQuickTicks),
     .launch = {.standard_output = Stream::kClosed,
                .standard_error = Stream::kClosed,
                .close_standard_input = true},
     .signal_when = SignalWhen::kFileLines,
     .count = 3,
     .check = Check::kOnlyEventsInTheFile},
    {.name = "StandardOutputAPipeWithoutReader",
     .output = output(kQuickTicks),
     .launch = {.standard_output = Stream::kClosedPipe},
     .signal_when = SignalWhen::kErrorEvents,
     .count = 3,
     .check = Check::kSameEventsEverywhere},
    {.name = "StandardErrorAPipeWithoutReader",
     .output = output(kQuickTicks),
     .launch = {.standard_error = Stream::kClosedPipe},
     .signal_when = SignalWhen::kFileLines,
     .count = 3,
     .check = Check::kOnlyEventsInTheFile},
    // The options line cannot go out: the heartbeat starts and stops regardless.
    {.name = "StandardOutputStalledFromTheStart",
     .output = output(kQuickTicks),
     .launch = {.standard_output = Stream::kFullPipe},
     .signal_when = SignalWhen::kFileLines,
     .count = 3,
     .check = Check::kSameEventsEverywhere},
    {.name = "HangUp",
     .output = output(kQuickTicks),
     .signal_when = SignalWhen::kErrorEvents,
     .count = 2,
     .signum = SIGHUP,
     .check = Check::kSameEventsEverywhere},
    {.name = "LargestBackupCount",
     .output = output("Path = heartbeat.json\nMaxBytes = 1\nBackupCount = 9223372036854775807\n"
                      "Period = 0.05"),
     .signal_when = SignalWhen::kErrorEvents,
     .count = 4,
     .check = Check::kOneLinePerFile},
    {.name = "AbsolutePathWithoutWorkingDirectory",
     .output = output("Path = {dir}/heartbeat.json\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05"),
     .in_removed_working_directory = true,
     .signal_when = SignalWhen::kErrorEvents,
     .count = 2,
     .check = Check::kSameEventsEverywhere},
    {.name = "RelativePathWithoutWorkingDirectory",
     .output = output(kQuickTicks),
     .in_removed_working_directory = true,
     .end = ProcessEnd::exit_status(1),
     .check = Check::kRefused,
     .refused = "Cannot resolve the heartbeat file path"},
    {.name = "ConfigurationDevZeroFailingFast",
     .output = output(kQuickTicks),
     .arguments = {"--configFile", "/dev/zero", "--fail-on-config-error"},
     .end = ProcessEnd::exit_status(1),
     .check = Check::kRefused,
     .refused = "/dev/zero is a character device, not a regular file"},
};

class SurroundingsTableTest : public SurroundingsTest,
                              public ::testing::WithParamInterface<SurroundingsCase> {};

TEST_P(SurroundingsTableTest, KeepsTheHeartbeatWholeOrStopsCleanly) {
  const SurroundingsCase& c = GetParam();
  start(c.output, c.launch, c.arguments, c.in_removed_working_directory);
  if (c.signal_when == SignalWhen::kFileLines) {
    ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(c.count));
  } else if (c.signal_when == SignalWhen::kErrorEvents) {
    ASSERT_NO_FATAL_FAILURE(await_error_events(c.count));
  }
  if (c.signal_when != SignalWhen::kNever) signal(c.signum);
  ASSERT_NO_FATAL_FAILURE(await_end(c.end));
  switch (c.check) {
    case Check::kNothing:
      break;
    case Check::kOnlyEventsInTheFile:
      expect_only_events_in_the_file(c.count + 1);
      break;
    case Check::kSameEventsEverywhere:
      expect_same_events_everywhere();
      break;
    case Check::kOneLinePerFile:
      expect_one_line_per_file();
      break;
    case Check::kRefused:
      expect_refused(c.refused);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Surroundings, SurroundingsTableTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The pipe takes a few lines; the rest wait in the program and follow in
// order once it is read again.
TEST_F(SurroundingsTest, StandardErrorStalledThenReadAgain) {
  start(output(kQuickTicks), {.standard_error = Stream::kStalled});
  ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(30));
  run().resume();
  ASSERT_NO_FATAL_FAILURE(await_error_events(30));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(0)));
  expect_same_events_everywhere();
}

TEST_F(SurroundingsTest, StandardErrorStalledToTheEnd) {
  start(output(kQuickTicks), {.standard_error = Stream::kStalled});
  ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(30));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(0)));
  std::vector<std::string> lines = heartbeat_lines();
  expect_only_events(lines);
  ASSERT_NO_FATAL_FAILURE(expect_last_event_after_signal(lines));
  std::vector<std::string> copies = event_lines(errors().substr(0, errors().rfind('\n') + 1));
  ASSERT_LT(copies.size(), lines.size()) << "standard error took everything";
  EXPECT_EQ(copies, std::vector<std::string>(lines.begin(), lines.begin() + copies.size()));
}

// Two records fit exactly: every later write fails with EFBIG, the last
// event's too, which the exit status tells.
TEST_F(SurroundingsTest, FileSizeLimit) {
  start(output(kQuickTicks), {.file_size_limit = 2 * record_length()});
  ASSERT_NO_FATAL_FAILURE(await_errors([](const std::string& text) {
    size_t reports = 0;
    for (size_t at = text.find("EFBIG"); at != std::string::npos; at = text.find("EFBIG", at + 1)) {
      ++reports;
    }
    return reports >= 2;
  }));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(3)));
  std::vector<std::string> events = event_lines(errors());
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(heartbeat_lines(), std::vector<std::string>(events.begin(), events.begin() + 2));
  EXPECT_NE(errors().find("Failed to write a line to the heartbeat file: EFBIG: File too large "
                          "(write " +
                          file("heartbeat.json") + ")\nLine: {"),
            std::string::npos)
      << errors();
  expect_last_event_after_signal(events);
  EXPECT_TRUE(errors().ends_with(events.back() + "\n"));
}

TEST_F(SurroundingsTest, NulInPath) {
  start(output("Path = heart\0beat.json\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05"s));
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(1)));
  expect_refused("'heart\\x00beat.json' holds a NUL character");
  EXPECT_EQ(testsupport::directory_files(file("")).size(), 1u) << "a file was created";
}

TEST_F(SurroundingsTest, ControlsInPathShownEscaped) {
  start(
      output("Path = missing\x1b[2J/heartbeat.json\nMaxBytes = 0\nBackupCount = 0\n"
             "Period = 0.05"));
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(1)));
  expect_refused("missing\\x1b[2J/heartbeat.json");
  EXPECT_EQ(errors().find('\x1b'), std::string::npos);
}

TEST_F(SurroundingsTest, MaxBytesBeyond64BitsNeverRotates) {
  start(
      output("Path = heartbeat.json\nMaxBytes = 99999999999999999999\nBackupCount = 2\n"
             "Period = 0.05"));
  ASSERT_NO_FATAL_FAILURE(await_error_events(4));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(0)));
  expect_same_events_everywhere();
  EXPECT_FALSE(std::filesystem::exists(file("heartbeat.json.1")));
}

TEST_F(SurroundingsTest, FileDeleted) {
  start(output(kQuickTicks));
  ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(2));
  std::filesystem::remove(file("heartbeat.json"));
  ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(2));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(0)));
  std::vector<std::string> lines = heartbeat_lines();
  std::vector<std::string> events = event_lines(errors());
  ASSERT_LT(lines.size(), events.size());
  EXPECT_EQ(lines, std::vector<std::string>(events.end() - lines.size(), events.end()));
  expect_last_event_after_signal(lines);
}

TEST_F(SurroundingsTest, FileMovedAway) {
  start(output(kQuickTicks));
  ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(2));
  std::filesystem::rename(file("heartbeat.json"), file("moved.json"));
  ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(2));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(0)));
  std::vector<std::string> lines = lines_in("moved.json");
  EXPECT_GE(lines.size(), 2u);
  std::vector<std::string> current = heartbeat_lines();
  lines.insert(lines.end(), current.begin(), current.end());
  EXPECT_EQ(lines, event_lines(errors())) << "every line in one file or the other";
  expect_last_event_after_signal(lines);
}

TEST_F(SurroundingsTest, PathAFifo) {
  ASSERT_NO_FATAL_FAILURE(make_fifo_with_reader("heartbeat.fifo"));
  start(output("Path = heartbeat.fifo\nMaxBytes = 1\nBackupCount = 2\nPeriod = 0.05"));
  ASSERT_NO_FATAL_FAILURE(await_error_events(3));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(0)));
  EXPECT_EQ(complete_lines(drain_fifo()), event_lines(errors()));
  struct stat status = {};
  ASSERT_EQ(::stat(file("heartbeat.fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_FALSE(std::filesystem::exists(file("heartbeat.fifo.1")));
}

// Neither a FIFO that nobody reads nor one whose reader stalls holds up the
// heartbeat or the stop: each line that does not fit fails whole, and the
// exit status tells that the last one failed.
TEST_F(SurroundingsTest, FileReplacedByAFifoWithoutReader) {
  start(output(kQuickTicks));
  ASSERT_NO_FATAL_FAILURE(await_heartbeat_lines(2));
  std::filesystem::remove(file("heartbeat.json"));
  ASSERT_EQ(::mkfifo(file("heartbeat.json").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(await_error_text(
      "Failed to write a line to the heartbeat file: ENXIO: No such device or address: a FIFO "
      "that nothing reads (open "));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(3)));
}

TEST_F(SurroundingsTest, PathAFifoWhoseReaderStalls) {
  ASSERT_NO_FATAL_FAILURE(make_fifo_with_reader("heartbeat.fifo"));
  // One page: full after a few lines.
  ASSERT_GT(::fcntl(fifo_reader(), F_SETPIPE_SZ, 4096), 0);
  start(output("Path = heartbeat.fifo\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05"));
  ASSERT_NO_FATAL_FAILURE(
      await_error_text("Failed to write a line to the heartbeat file: EAGAIN: "));
  signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(3)));
  const std::string text = drain_fifo();
  ASSERT_TRUE(text.ends_with("\n")) << "a line was cut short";
  const std::vector<std::string> lines = complete_lines(text);
  const std::vector<std::string> events = event_lines(errors());
  ASSERT_LT(lines.size(), events.size());
  EXPECT_EQ(lines, std::vector<std::string>(events.begin(), events.begin() + lines.size()));
}

// A FIFO never ends: the wait for the configuration refuses it at once
// instead of blocking on it.
TEST_F(SurroundingsTest, ConfigurationAFifoWaitedFor) {
  ASSERT_EQ(::mkfifo(file("configuration.fifo").c_str(), 0600), 0);
  start(output(kQuickTicks), {}, {"--configFile", "configuration.fifo"});
  ASSERT_NO_FATAL_FAILURE(await_end(ProcessEnd::exit_status(1)));
  expect_refused("configuration.fifo is a FIFO, not a regular file");
}

}  // namespace
}  // namespace metering_heartbeat
