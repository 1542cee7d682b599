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
using testsupport::without_stamp;

constexpr milliseconds kPatience{15000};  // bound of every wait; never reached when all is well
const std::string kBinary = testsupport::program_path();

// The length of one record of the end-to-end event: its line and line feed.
size_t record_length() {
  std::string line = kConfigLine;
  line.replace(line.find("ID"), 2, "\"" + std::string(36, '0') + "\"");
  line.replace(line.find("TS"), 2, "\"" + std::string(13, '0') + "\"");
  return line.size() + 1;
}

uint64_t wall_clock_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

uint64_t timestamp_of(const std::string& line) {
  const size_t start = line.find("\"timestamp\": \"") + 14;
  return std::stoull(line.substr(start, 13));
}

class SurroundingsTest;

struct SurroundingsCase {
  const char* name;
  // The [Output] section; "{dir}" stands for the test's folder, where the
  // program runs and its configuration is heartbeat.ini.
  std::string output;
  Launch launch = {};
  // The command; empty: the program with --configFile heartbeat.ini.
  std::function<std::vector<std::string>(SurroundingsTest&)> command = nullptr;
  std::function<void(SurroundingsTest&)> prepare = nullptr;  // before the start
  std::function<void(SurroundingsTest&)> act = nullptr;      // while it runs
  ProcessEnd end = ProcessEnd::exit_status(0);
  std::function<void(SurroundingsTest&)> check = nullptr;

  friend void PrintTo(const SurroundingsCase& c, std::ostream* out) { *out << c.name; }
};

class SurroundingsTest : public ::testing::TestWithParam<SurroundingsCase> {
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

  void signal(int signum) {
    signalled_ms_ = wall_clock_ms();
    run_->send_signal(signum);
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

  int fifo_reader_ = -1;

 protected:
  void SetUp() override {
    SKIP_UNLESS_PRIVATE_NETWORK();
    sandbox_ = std::make_unique<testsupport::MetadataSandbox>();
  }

  void TearDown() override {
    if (fifo_reader_ >= 0) ::close(fifo_reader_);
  }

  void start(const SurroundingsCase& c) {
    std::string output = c.output;
    for (size_t at; (at = output.find("{dir}")) != std::string::npos;) {
      output.replace(at, 5, directory_.path());
    }
    testsupport::write_file(file("heartbeat.ini"), testsupport::kEndToEndEventSection + output);
    std::vector<std::string> command =
        c.command ? c.command(*this)
                  : std::vector<std::string>{kBinary, "--configFile", "heartbeat.ini"};
    run_ = std::make_unique<ProgramRun>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
        directory_.path(), c.launch);
  }

 private:
  std::unique_ptr<testsupport::MetadataSandbox> sandbox_;
  testsupport::TemporaryDirectory directory_;
  std::unique_ptr<ProgramRun> run_;
  uint64_t signalled_ms_ = 0;
};

TEST_P(SurroundingsTest, KeepsTheHeartbeatWholeOrStopsCleanly) {
  const SurroundingsCase& c = GetParam();
  if (c.prepare) c.prepare(*this);
  start(c);
  if (c.act) c.act(*this);
  if (HasFatalFailure()) return;
  std::optional<ProcessEnd> end = run().await_end(kPatience);
  ASSERT_TRUE(end.has_value()) << "still running";
  EXPECT_EQ(*end, c.end) << describe(*end) << "\n" << errors();
  if (c.check) c.check(*this);
}

std::string output(const std::string& keys) { return "[Output]\n" + keys + "\n"; }

const std::string kQuickTicks =
    "Path = heartbeat.json\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05";

// Acts: once `events` event lines are on standard error, sends `signum`.
std::function<void(SurroundingsTest&)> signal_after_events(size_t events, int signum = SIGTERM) {
  return [=](SurroundingsTest& test) {
    test.await_error_events(events);
    test.signal(signum);
  };
}

// Acts: once the heartbeat file holds `lines` lines, sends SIGTERM.
std::function<void(SurroundingsTest&)> signal_after_lines(size_t lines) {
  return [=](SurroundingsTest& test) {
    test.await_heartbeat_lines(lines);
    test.signal(SIGTERM);
  };
}

// Checks: the heartbeat file holds events only, the last one the signal's;
// standard error, when it can be read, holds the same events in the same
// order and ends with the last.
void same_events_everywhere(SurroundingsTest& test) {
  std::vector<std::string> lines = test.heartbeat_lines();
  SurroundingsTest::expect_only_events(lines);
  test.expect_last_event_after_signal(lines);
  EXPECT_EQ(event_lines(test.errors()), lines);
  EXPECT_TRUE(test.errors().ends_with(lines.back() + "\n"));
}

// Checks: the heartbeat file holds at least `count` lines, events only, the
// last one the signal's.
std::function<void(SurroundingsTest&)> only_events_in_the_file(size_t count) {
  return [=](SurroundingsTest& test) {
    std::vector<std::string> lines = test.heartbeat_lines();
    EXPECT_GE(lines.size(), count);
    SurroundingsTest::expect_only_events(lines);
    test.expect_last_event_after_signal(lines);
  };
}

// Checks: every line rotated into a backup of its own (MaxBytes 1), the
// newest in the file, the first backup of all the empty file of the start.
void one_line_per_file(SurroundingsTest& test) {
  std::vector<std::string> from_oldest;
  int number = 1;
  while (std::filesystem::exists(test.file("heartbeat.json." + std::to_string(number)))) ++number;
  EXPECT_TRUE(test.lines_in("heartbeat.json." + std::to_string(number - 1)).empty());
  for (int backup = number - 2; backup >= 1; --backup) {
    std::vector<std::string> lines = test.lines_in("heartbeat.json." + std::to_string(backup));
    EXPECT_EQ(lines.size(), 1u) << "backup " << backup;
    from_oldest.insert(from_oldest.end(), lines.begin(), lines.end());
  }
  std::vector<std::string> current = test.heartbeat_lines();
  EXPECT_EQ(current.size(), 1u);
  from_oldest.insert(from_oldest.end(), current.begin(), current.end());
  EXPECT_EQ(from_oldest, event_lines(test.errors()));
  test.expect_last_event_after_signal(from_oldest);
}

// Checks: start-up failed with a message holding `fragment`, and no event
// was written anywhere.
std::function<void(SurroundingsTest&)> refused(const std::string& fragment) {
  return [=](SurroundingsTest& test) {
    EXPECT_NE(test.errors().find(fragment), std::string::npos) << test.errors();
    EXPECT_TRUE(event_lines(test.errors()).empty());
    EXPECT_EQ(test.run().stdout_text().find("will keep retrying"), std::string::npos);
  };
}

// Runs the program through a shell that removes its working directory first.
std::vector<std::string> in_a_removed_working_directory(SurroundingsTest& test) {
  std::filesystem::create_directory(test.file("gone"));
  return {"/bin/sh", "-c", "cd gone && rmdir ../gone && exec \"$0\" --configFile \"$1\"", kBinary,
          test.file("heartbeat.ini")};
}

std::function<std::vector<std::string>(SurroundingsTest&)> configuration_at(const std::string& path,
                                                                            bool fail_fast) {
  return [=](SurroundingsTest&) {
    std::vector<std::string> command{kBinary, "--configFile", path};
    if (fail_fast) command.push_back("--fail-on-config-error");
    return command;
  };
}

// Eight references per level over nine levels: 134 MB if nothing stopped it.
std::string multiplying_references() {
  std::string keys;
  for (int level = 0; level < 9; ++level) {
    keys += std::string("a") + std::to_string(level) + " = ";
    for (int i = 0; i < 8; ++i) keys += std::string("%(a") + std::to_string(level + 1) + ")s";
    keys += "\n";
  }
  return keys + "a9 = 0123456789abcdef\n";
}

const SurroundingsCase kLaunchCases[] = {
    {.name = "StandardErrorClosed",
     .output = output(kQuickTicks),
     .launch = {.standard_error = Stream::kClosed},
     .act = signal_after_lines(3),
     .check = only_events_in_the_file(4)},
    {.name = "EveryStandardDescriptorClosed",
     .output = output(kQuickTicks),
     .launch = {.standard_output = Stream::kClosed,
                .standard_error = Stream::kClosed,
                .close_standard_input = true},
     .act = signal_after_lines(3),
     .check = only_events_in_the_file(4)},
    {.name = "StandardOutputAPipeWithoutReader",
     .output = output(kQuickTicks),
     .launch = {.standard_output = Stream::kClosedPipe},
     .act = signal_after_events(3),
     .check = same_events_everywhere},
    {.name = "StandardErrorAPipeWithoutReader",
     .output = output(kQuickTicks),
     .launch = {.standard_error = Stream::kClosedPipe},
     .act = signal_after_lines(3),
     .check = only_events_in_the_file(4)},
    // The pipe takes a few lines; the rest wait in the program and follow in
    // order once it is read again.
    {.name = "StandardErrorStalledThenReadAgain",
     .output = output(kQuickTicks),
     .launch = {.standard_error = Stream::kStalled},
     .act =
         [](SurroundingsTest& test) {
           test.await_heartbeat_lines(30);
           test.run().resume();
           test.await_error_events(30);
           test.signal(SIGTERM);
         },
     .check = same_events_everywhere},
    {.name = "StandardErrorStalledToTheEnd",
     .output = output(kQuickTicks),
     .launch = {.standard_error = Stream::kStalled},
     .act = signal_after_lines(30),
     .check =
         [](SurroundingsTest& test) {
           std::vector<std::string> lines = test.heartbeat_lines();
           SurroundingsTest::expect_only_events(lines);
           test.expect_last_event_after_signal(lines);
           std::vector<std::string> copies =
               event_lines(test.errors().substr(0, test.errors().rfind('\n') + 1));
           ASSERT_LT(copies.size(), lines.size()) << "standard error took everything";
           EXPECT_EQ(copies,
                     std::vector<std::string>(lines.begin(), lines.begin() + copies.size()));
         }},
    // The options line cannot go out: the heartbeat starts and stops regardless.
    {.name = "StandardOutputStalledFromTheStart",
     .output = output(kQuickTicks),
     .launch = {.standard_output = Stream::kFullPipe},
     .act = signal_after_lines(3),
     .check = same_events_everywhere},
    // Two records fit exactly: every later write fails with EFBIG, the last
    // event's too, which the exit status tells.
    {.name = "FileSizeLimit",
     .output = output(kQuickTicks),
     .launch = {.file_size_limit = 2 * record_length()},
     .act =
         [](SurroundingsTest& test) {
           test.await_errors([](const std::string& text) {
             size_t reports = 0;
             for (size_t at = text.find("EFBIG"); at != std::string::npos;
                  at = text.find("EFBIG", at + 1)) {
               ++reports;
             }
             return reports >= 2;
           });
           test.signal(SIGTERM);
         },
     .end = ProcessEnd::exit_status(3),
     .check =
         [](SurroundingsTest& test) {
           std::vector<std::string> events = event_lines(test.errors());
           EXPECT_EQ(test.heartbeat_lines(),
                     std::vector<std::string>(events.begin(), events.begin() + 2));
           EXPECT_NE(test.errors().find("Failed to write a line to the heartbeat file: EFBIG: "
                                        "File too large (write " +
                                        test.file("heartbeat.json") + ")\nLine: {"),
                     std::string::npos)
               << test.errors();
           test.expect_last_event_after_signal(events);
           EXPECT_TRUE(test.errors().ends_with(events.back() + "\n"));
         }},
    {.name = "HangUp",
     .output = output(kQuickTicks),
     .act = signal_after_events(2, SIGHUP),
     .check = same_events_everywhere},
};

const SurroundingsCase kHeartbeatFileCases[] = {
    {.name = "NulInPath",
     .output = output("Path = heart\0beat.json\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05"s),
     .end = ProcessEnd::exit_status(1),
     .check =
         [](SurroundingsTest& test) {
           refused("'heart\\x00beat.json' holds a NUL character")(test);
           EXPECT_EQ(testsupport::directory_files(test.file("")).size(), 1u)
               << "a file was created";
         }},
    {.name = "ControlsInPathShownEscaped",
     .output = output("Path = missing\x1b[2J/heartbeat.json\nMaxBytes = 0\nBackupCount = 0\n"
                      "Period = 0.05"),
     .end = ProcessEnd::exit_status(1),
     .check =
         [](SurroundingsTest& test) {
           refused("missing\\x1b[2J/heartbeat.json")(test);
           EXPECT_EQ(test.errors().find('\x1b'), std::string::npos);
         }},
    {.name = "LargestBackupCount",
     .output = output("Path = heartbeat.json\nMaxBytes = 1\nBackupCount = 9223372036854775807\n"
                      "Period = 0.05"),
     .act = signal_after_events(4),
     .check = one_line_per_file},
    {.name = "BackupCountBeyond64Bits",
     .output = output("Path = heartbeat.json\nMaxBytes = 1\nBackupCount = 99999999999999999999\n"
                      "Period = 0.05"),
     .act = signal_after_events(4),
     .check = one_line_per_file},
    {.name = "MaxBytesBeyond64BitsNeverRotates",
     .output = output("Path = heartbeat.json\nMaxBytes = 99999999999999999999\nBackupCount = 2\n"
                      "Period = 0.05"),
     .act = signal_after_events(4),
     .check =
         [](SurroundingsTest& test) {
           same_events_everywhere(test);
           EXPECT_FALSE(std::filesystem::exists(test.file("heartbeat.json.1")));
         }},
    {.name = "FileDeleted",
     .output = output(kQuickTicks),
     .act =
         [](SurroundingsTest& test) {
           test.await_heartbeat_lines(2);
           std::filesystem::remove(test.file("heartbeat.json"));
           test.await_heartbeat_lines(2);
           test.signal(SIGTERM);
         },
     .check =
         [](SurroundingsTest& test) {
           std::vector<std::string> lines = test.heartbeat_lines();
           std::vector<std::string> events = event_lines(test.errors());
           ASSERT_LT(lines.size(), events.size());
           EXPECT_EQ(lines, std::vector<std::string>(events.end() - lines.size(), events.end()));
           test.expect_last_event_after_signal(lines);
         }},
    {.name = "FileMovedAway",
     .output = output(kQuickTicks),
     .act =
         [](SurroundingsTest& test) {
           test.await_heartbeat_lines(2);
           std::filesystem::rename(test.file("heartbeat.json"), test.file("moved.json"));
           test.await_heartbeat_lines(2);
           test.signal(SIGTERM);
         },
     .check =
         [](SurroundingsTest& test) {
           std::vector<std::string> lines = test.lines_in("moved.json");
           EXPECT_GE(lines.size(), 2u);
           std::vector<std::string> current = test.heartbeat_lines();
           lines.insert(lines.end(), current.begin(), current.end());
           EXPECT_EQ(lines, event_lines(test.errors())) << "every line in one file or the other";
           test.expect_last_event_after_signal(lines);
         }},
    {.name = "PathAFifo",
     .output = output("Path = heartbeat.fifo\nMaxBytes = 1\nBackupCount = 2\nPeriod = 0.05"),
     .prepare =
         [](SurroundingsTest& test) {
           ASSERT_EQ(::mkfifo(test.file("heartbeat.fifo").c_str(), 0600), 0);
           test.fifo_reader_ =
               ::open(test.file("heartbeat.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
           ASSERT_GE(test.fifo_reader_, 0);
         },
     .act = signal_after_events(3),
     .check =
         [](SurroundingsTest& test) {
           std::string text;
           char buffer[4096];
           for (ssize_t got; (got = ::read(test.fifo_reader_, buffer, sizeof buffer)) > 0;) {
             text.append(buffer, static_cast<size_t>(got));
           }
           EXPECT_EQ(complete_lines(text), event_lines(test.errors()));
           struct stat status = {};
           ASSERT_EQ(::stat(test.file("heartbeat.fifo").c_str(), &status), 0);
           EXPECT_TRUE(S_ISFIFO(status.st_mode));
           EXPECT_FALSE(std::filesystem::exists(test.file("heartbeat.fifo.1")));
         }},
    // Neither a FIFO that nobody reads nor one whose reader stalls holds up
    // the heartbeat or the stop: each line that does not fit fails whole, and
    // the exit status tells that the last one failed.
    {.name = "FileReplacedByAFifoWithoutReader",
     .output = output(kQuickTicks),
     .act =
         [](SurroundingsTest& test) {
           test.await_heartbeat_lines(2);
           std::filesystem::remove(test.file("heartbeat.json"));
           ASSERT_EQ(::mkfifo(test.file("heartbeat.json").c_str(), 0600), 0);
           test.await_errors([](const std::string& text) {
             return text.find(
                        "Failed to write a line to the heartbeat file: ENXIO: No such "
                        "device or address: a FIFO that nothing reads (open ") != std::string::npos;
           });
           test.signal(SIGTERM);
         },
     .end = ProcessEnd::exit_status(3)},
    {.name = "PathAFifoWhoseReaderStalls",
     .output = output("Path = heartbeat.fifo\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05"),
     .prepare =
         [](SurroundingsTest& test) {
           ASSERT_EQ(::mkfifo(test.file("heartbeat.fifo").c_str(), 0600), 0);
           test.fifo_reader_ =
               ::open(test.file("heartbeat.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
           ASSERT_GE(test.fifo_reader_, 0);
           // One page: full after a few lines.
           ASSERT_GT(::fcntl(test.fifo_reader_, F_SETPIPE_SZ, 4096), 0);
         },
     .act =
         [](SurroundingsTest& test) {
           test.await_errors([](const std::string& text) {
             return text.find("Failed to write a line to the heartbeat file: EAGAIN: ") !=
                    std::string::npos;
           });
           test.signal(SIGTERM);
         },
     .end = ProcessEnd::exit_status(3),
     .check =
         [](SurroundingsTest& test) {
           std::string text;
           char buffer[4096];
           for (ssize_t got; (got = ::read(test.fifo_reader_, buffer, sizeof buffer)) > 0;) {
             text.append(buffer, static_cast<size_t>(got));
           }
           ASSERT_TRUE(text.ends_with("\n")) << "a line was cut short";
           const std::vector<std::string> lines = complete_lines(text);
           const std::vector<std::string> events = event_lines(test.errors());
           ASSERT_LT(lines.size(), events.size());
           EXPECT_EQ(lines,
                     std::vector<std::string>(events.begin(), events.begin() + lines.size()));
         }},
    {.name = "AbsolutePathWithoutWorkingDirectory",
     .output = output("Path = {dir}/heartbeat.json\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05"),
     .command = in_a_removed_working_directory,
     .act = signal_after_events(2),
     .check = same_events_everywhere},
    {.name = "RelativePathWithoutWorkingDirectory",
     .output = output(kQuickTicks),
     .command = in_a_removed_working_directory,
     .end = ProcessEnd::exit_status(1),
     .check = refused("Cannot resolve the heartbeat file path")},
};

const SurroundingsCase kConfigurationCases[] = {
    {.name = "ConfigurationAFifoWaitedFor",
     .output = output(kQuickTicks),
     .command = configuration_at("configuration.fifo", false),
     .prepare =
         [](SurroundingsTest& test) {
           ASSERT_EQ(::mkfifo(test.file("configuration.fifo").c_str(), 0600), 0);
         },
     .end = ProcessEnd::exit_status(1),
     .check = refused("configuration.fifo is a FIFO, not a regular file")},
    {.name = "ConfigurationDevZeroFailingFast",
     .output = output(kQuickTicks),
     .command = configuration_at("/dev/zero", true),
     .end = ProcessEnd::exit_status(1),
     .check = refused("/dev/zero is a character device, not a regular file")},
    {.name = "ConfigurationALinkToDevUrandomWaitedFor",
     .output = output(kQuickTicks),
     .command = configuration_at("random.ini", false),
     .prepare =
         [](SurroundingsTest& test) {
           ASSERT_EQ(::symlink("/dev/urandom", test.file("random.ini").c_str()), 0);
         },
     .end = ProcessEnd::exit_status(1),
     .check = refused("random.ini is a character device, not a regular file")},
    {.name = "ReferencesThatMultiply",
     .output = output(multiplying_references() +
                      "Path = %(a0)s\nMaxBytes = 0\nBackupCount = 0\nPeriod = 0.05"),
     .end = ProcessEnd::exit_status(1),
     .check = refused("key 'Path' of section [Output] resolves to more than 1048576 bytes")},
};

std::string case_name(const ::testing::TestParamInfo<SurroundingsCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Launch, SurroundingsTest, ::testing::ValuesIn(kLaunchCases), case_name);
INSTANTIATE_TEST_SUITE_P(HeartbeatFile, SurroundingsTest, ::testing::ValuesIn(kHeartbeatFileCases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Configuration, SurroundingsTest, ::testing::ValuesIn(kConfigurationCases),
                         case_name);

}  // namespace
