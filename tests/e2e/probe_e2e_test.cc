// --probe against the built program as it runs: whether a heartbeat that a
// program writes is alive, whatever the path looks like and whatever the file
// system does, and the one writer that a heartbeat file has.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/rotation_rule.h"
#include "support/e2e_configuration.h"
#include "support/event_lines.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"
#include "support/unanswering_file_system.h"

namespace metering_heartbeat {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using testsupport::event_lines;
using testsupport::kEndToEndEventSection;
using testsupport::output_section;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;

constexpr std::chrono::seconds kPatience{
    30};  // bound of every wait; never reached when all is well

auto has_events(size_t count) {
  return [count](const std::string& text) { return event_lines(text).size() >= count; };
}

struct Outcome {
  ProcessEnd end;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took;
};

class ProbeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sandbox_ = std::make_unique<testsupport::MetadataSandbox>();
  }

  std::string write_configuration(const std::string& output) {
    directory_.write("heartbeat.ini", kEndToEndEventSection + output);
    return "heartbeat.ini";
  }

  // The heartbeat itself, once its first event is out.
  std::unique_ptr<ProgramRun> start_heartbeat(const std::vector<std::string>& prefix = {}) {
    auto run = start({"--configFile", "heartbeat.ini"}, prefix);
    EXPECT_TRUE(run->await_stderr(has_events(1), kPatience)) << run->stderr_text();
    return run;
  }

  std::unique_ptr<ProgramRun> start(std::vector<std::string> arguments,
                                    const std::vector<std::string>& prefix = {}) {
    std::string program = testsupport::program_path();
    if (!prefix.empty()) {
      arguments.insert(arguments.begin(), program);
      arguments.insert(arguments.begin(), prefix.begin() + 1, prefix.end());
      program = prefix.front();
    }
    return std::make_unique<ProgramRun>(program, arguments, directory_.path());
  }

  Outcome run(const std::vector<std::string>& arguments,
              const std::vector<std::string>& prefix = {}) {
    const auto started = std::chrono::steady_clock::now();
    auto program = start(arguments, prefix);
    const std::optional<ProcessEnd> end = program->await_end(kPatience);
    if (!end) ADD_FAILURE() << "the program did not end";
    return {end.value_or(ProcessEnd::signal(0)), program->stdout_text(), program->stderr_text(),
            std::chrono::steady_clock::now() - started};
  }

  Outcome probe(const std::vector<std::string>& prefix = {}) {
    return run({"--probe", "--configFile", "heartbeat.ini"}, prefix);
  }

  static void stop(ProgramRun& heartbeat) {
    heartbeat.send_signal(SIGTERM);
    const std::optional<ProcessEnd> end = heartbeat.await_end(kPatience);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, ProcessEnd::exit_status(0)) << describe(*end);
  }

  std::unique_ptr<testsupport::MetadataSandbox> sandbox_;
  testsupport::TemporaryDirectory directory_;
};

// The kernel lets the lock go when it reaps the process: no wait is needed
// between the end and the probe, and the file is as fresh as it was.
TEST_F(ProbeEndToEndTest, AProgramKilledIsNotAliveThoughItsFileIsFresh) {
  write_configuration(output_section("Period = 60"));
  const auto heartbeat = start_heartbeat();
  const Outcome alive = probe();
  EXPECT_EQ(alive.end, ProcessEnd::exit_status(0)) << alive.err;
  EXPECT_THAT(alive.out, HasSubstr("The heartbeat is alive"));

  heartbeat->send_signal(SIGKILL);
  const std::optional<ProcessEnd> end = heartbeat->await_end(kPatience);
  ASSERT_EQ(end, ProcessEnd::signal(SIGKILL));
  const Outcome dead = probe();
  EXPECT_EQ(dead.end, ProcessEnd::exit_status(1)) << dead.out;
  EXPECT_EQ(dead.out, "");
  EXPECT_THAT(dead.err,
              ::testing::MatchesRegex("The heartbeat has stopped: no program holds the lock of "
                                      "'heartbeat.json' to write it; the last event reached "
                                      "'heartbeat.json' [0-9.]+ s ago\n"));
}

// The probe reads `Path` as the writer does, not as the kernel would: a
// trailing separator names the file, and ".." takes back the name before it
// even where that name is a link (the kernel would go to the link's target's
// parent, where a stale file lies in wait).
TEST_F(ProbeEndToEndTest, TheProbeLooksAtTheFileTheWriterWrites) {
  std::filesystem::create_directories(directory_.file("out/deeper"));
  std::filesystem::create_directory(directory_.file("beats"));
  std::filesystem::create_directory_symlink("out/deeper", directory_.file("link"));
  const struct {
    const char* name;
    const char* path;
    const char* written;
  } kCases[] = {
      {"a trailing separator", "beats/heartbeat.json/", "beats/heartbeat.json"},
      {"'..' through a link", "link/../heartbeat.json", "heartbeat.json"},
  };
  const std::string decoy = directory_.write("out/heartbeat.json", "{\"id\": \"old\"}\n");
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, decoy.c_str(), long_ago, 0), 0);
    write_configuration(output_section("Period = 60", test_case.path));
    const auto heartbeat = start_heartbeat();
    const Outcome outcome = probe();
    EXPECT_EQ(outcome.end, ProcessEnd::exit_status(0)) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr(std::string("The heartbeat is alive: the last event "
                                                   "reached '") +
                                       test_case.path + "'"));
    stop(*heartbeat);
    const std::vector<std::string> written =
        testsupport::lines_of(testsupport::read_file(directory_.file(test_case.written)));
    EXPECT_EQ(written, event_lines(heartbeat->stderr_text()));
  }
}

// A file system whose server does not answer holds the probe's look at the
// file; the probe answers within its bound all the same.
TEST_F(ProbeEndToEndTest, AFileSystemThatDoesNotAnswerIsNotAlive) {
  if (!testsupport::UnansweringFileSystem::available()) {
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE file system can stand in for one that does "
                    "not answer";
  }
  std::filesystem::create_directory(directory_.file("stalled"));
  write_configuration(output_section("Period = 60", "stalled/heartbeat.json"));
  const testsupport::UnansweringFileSystem stalled(directory_.file("stalled"));
  const Outcome outcome = probe();
  EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1)) << outcome.out;
  EXPECT_EQ(outcome.err,
            "The heartbeat file 'stalled/heartbeat.json' cannot be looked at: its file system "
            "did not answer in 3 s\n");
  EXPECT_LT(outcome.took, std::chrono::seconds(20)) << "far beyond the probe's bound";

  // The configuration file there: its reading is given the same bound.
  const Outcome unread = run({"--probe", "--configFile", "stalled/heartbeat.ini"});
  EXPECT_EQ(unread.end, ProcessEnd::exit_status(1));
  EXPECT_EQ(unread.err,
            "The configuration file 'stalled/heartbeat.ini' cannot be read: its file system did "
            "not answer in 3 s\n");
  EXPECT_LT(unread.took, std::chrono::seconds(20)) << "far beyond the probe's bound";

  // SIGTERM ends a probe at once, also while it waits for the file system:
  // no handler makes the signal one that such a wait ignores.
  const auto waiting = start({"--probe", "--configFile", "stalled/heartbeat.ini"});
  // Once the probe has its child, which waits for the file system.
  const std::string children = "/proc/" + std::to_string(waiting->pid()) + "/task/" +
                               std::to_string(waiting->pid()) + "/children";
  const auto given_up = std::chrono::steady_clock::now() + kPatience;
  while (testsupport::read_file(children).empty() && std::chrono::steady_clock::now() < given_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiting->send_signal(SIGTERM);
  EXPECT_EQ(waiting->await_end(kPatience), ProcessEnd::signal(SIGTERM));
}

// The reasons of the operating system, for the heartbeat file and for the
// configuration file, which --validate reads the same way.
TEST_F(ProbeEndToEndTest, SaysWhyItCannotLook) {
  std::filesystem::create_directory(directory_.file("a-folder"));
  std::filesystem::create_symlink("loop", directory_.file("loop"));
  const struct {
    const char* name;
    const char* path;
    const char* says;
  } kHeartbeatCases[] = {
      {"a directory", "a-folder",
       "The heartbeat file 'a-folder' is a directory: it holds no "
       "events\n"},
      {"a loop of links", "loop",
       "The heartbeat file 'loop' cannot be looked at: Too many levels of symbolic links\n"},
  };
  for (const auto& test_case : kHeartbeatCases) {
    SCOPED_TRACE(test_case.name);
    write_configuration(output_section("Period = 60", test_case.path));
    const Outcome outcome = probe();
    EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1));
    EXPECT_EQ(outcome.err, test_case.says);
  }
  const struct {
    const char* name;
    const char* configuration;
    const char* says;
  } kConfigurationCases[] = {
      {"a directory", "a-folder", "Cannot read the configuration file a-folder: Is a directory\n"},
      {"a loop of links", "loop",
       "Cannot read the configuration file loop: Too many levels of symbolic links\n"},
      {"nothing", "absent.ini", "absent.ini not found\n"},
  };
  for (const auto& test_case : kConfigurationCases) {
    for (const char* option : {"--probe", "--validate"}) {
      SCOPED_TRACE(std::string(test_case.name) + " " + option);
      const Outcome outcome = run({option, "--configFile", test_case.configuration});
      EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1));
      EXPECT_EQ(outcome.err, test_case.says);
    }
  }
}

// Permission is refused only to another user than root: the probe and the
// configuration's reader run as nobody.
TEST_F(ProbeEndToEndTest, SaysWhenPermissionIsDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the probe as another user";
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  // A build below root's own home (mode 0700) is out of nobody's reach.
  if (run({"--version"}, as_nobody).end != ProcessEnd::exit_status(0)) {
    GTEST_SKIP() << "nobody cannot start " << testsupport::program_path();
  }
  ASSERT_EQ(::chmod(directory_.path().c_str(), 0755), 0);
  std::filesystem::create_directory(directory_.file("private"));
  write_configuration(output_section("Period = 60", "private/heartbeat.json"));
  ASSERT_EQ(::chmod(directory_.file("heartbeat.ini").c_str(), 0644), 0);
  const auto heartbeat = start_heartbeat();
  ASSERT_EQ(::chmod(directory_.file("private").c_str(), 0700), 0);
  const Outcome unseen = probe(as_nobody);
  EXPECT_EQ(unseen.end, ProcessEnd::exit_status(1));
  EXPECT_EQ(unseen.err,
            "The heartbeat file 'private/heartbeat.json' cannot be looked at: Permission "
            "denied\n");
  stop(*heartbeat);
  ASSERT_EQ(::chmod(directory_.file("heartbeat.ini").c_str(), 0600), 0);
  const Outcome unread = probe(as_nobody);
  EXPECT_EQ(unread.end, ProcessEnd::exit_status(1));
  EXPECT_EQ(unread.err, "Cannot read the configuration file heartbeat.ini: Permission denied\n");
}

// Two programs on one path, with the period and size at which each used to
// rotate the other's file: the second stops at once, naming the first, and
// every line of the first is in the files exactly once.
TEST_F(ProbeEndToEndTest, ASecondProgramOnThePathLeavesTheFirstsFilesAlone) {
  write_configuration(
      "[Output]\nPath = heartbeat.json\nMaxBytes = 1200\nBackupCount = 100000\n"
      "Period = 0.005\n");
  const auto first = start_heartbeat();
  ASSERT_TRUE(first->await_stderr(has_events(50), kPatience));
  const Outcome second = run({"--configFile", "heartbeat.ini"});
  EXPECT_EQ(second.end, ProcessEnd::exit_status(1));
  // The holder is named where the second program can see it; under an
  // emulator (another program than this build's own) it may not, and is then
  // said to be unseen, never taken for another process.
  const std::string holder = "process " + std::to_string(first->pid());
  const std::string unseen =
      "a process that cannot be seen from here (in another PID namespace, or of another user)";
  const auto written_by = [&](const std::string& who) {
    return "Another program writes the heartbeat file " + directory_.file("heartbeat.json") + ": " +
           who + " holds its lock file " + directory_.file(".heartbeat.json.lock") +
           ", and a heartbeat file has one writer";
  };
  if (std::getenv("METERING_HEARTBEAT_PROGRAM") == nullptr) {
    EXPECT_THAT(second.err, HasSubstr(written_by(holder)));
  } else {
    EXPECT_THAT(second.err, AnyOf(HasSubstr(written_by(holder)), HasSubstr(written_by(unseen))));
  }
  EXPECT_TRUE(event_lines(second.err).empty()) << second.err;
  const size_t emitted_before = event_lines(first->stderr_text()).size();
  ASSERT_TRUE(first->await_stderr(has_events(emitted_before + 50), kPatience));
  stop(*first);

  std::map<std::string, int> found;
  for (const auto& [name, content] : testsupport::directory_files(directory_.path())) {
    if (name == "heartbeat.ini") continue;
    for (const std::string& line : testsupport::lines_of(content)) ++found[line];
  }
  const std::vector<std::string> emitted = event_lines(first->stderr_text());
  size_t found_lines = 0;
  for (const auto& [line, count] : found) found_lines += static_cast<size_t>(count);
  RecordProperty("lines_emitted", static_cast<int>(emitted.size()));
  RecordProperty("lines_found", static_cast<int>(found_lines));
  EXPECT_EQ(found_lines, emitted.size()) << "lines in the files";
  for (const std::string& line : emitted) EXPECT_EQ(found[line], 1) << line;
}

}  // namespace
}  // namespace metering_heartbeat
