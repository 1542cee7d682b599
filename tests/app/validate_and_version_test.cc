// --validate and --version as the operator meets them: the built program is
// run with them, and its exit status, both outputs and the files it leaves
// are checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/version.h"
#include "support/e2e_configuration.h"
#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"
#include "support/unasked_metadata_service.h"

namespace metering_heartbeat::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testsupport::ProcessEnd;

constexpr std::chrono::seconds kPatience{15};  // a safety net against a hung program

struct Outcome {
  ProcessEnd end;
  std::string out;
  std::string err;
};

// Gives each test an empty directory, which is also the program's working directory, and a running
// metadata service. A test that needs a machine without such a service calls stop() on it first.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    metadata_service_ = std::make_unique<testsupport::UnaskedMetadataService>();
  }

  // Waits for the program's end before it reads the two outputs, so both are complete. `launch`
  // lets a test replace one of the streams, such as standard output.
  Outcome run(const std::vector<std::string>& arguments, const testsupport::Launch& launch = {}) {
    testsupport::ProgramRun program(testsupport::program_path(), arguments, directory_.path(),
                                    launch);
    const std::optional<ProcessEnd> end = program.await_end(kPatience);
    if (!end) ADD_FAILURE() << "the program did not end";
    // After a run that did not end, signal(0) is a mere filler: the failure is recorded above, and
    // the value differs from the exit statuses expected below.
    return {end.value_or(ProcessEnd::signal(0)), program.stdout_text(), program.stderr_text()};
  }
  // Leaves heartbeat.ini in place, so a run() that follows can start the program in the normal way
  // from the very same configuration. The next call overwrites it.
  Outcome validate(const std::string& configuration) {
    directory_.write("heartbeat.ini", configuration);
    return run({"--validate", "--configFile", "heartbeat.ini"});
  }

  std::unique_ptr<testsupport::UnaskedMetadataService> metadata_service_;
  testsupport::TemporaryDirectory directory_;
};

TEST_F(ValidateTest, PrintsTheEventLineFromTheConfigurationAloneAndTouchesNothing) {
  // Path is relative here. The warning names it as /var/hb.json, counted from the root as in the
  // unit, although the program runs in the temporary directory.
  const Outcome outcome = validate(testsupport::kEndToEndEventSection +
                                   testsupport::output_section("Period = 60", "var/hb.json"));
  EXPECT_EQ(outcome.end, ProcessEnd::exit_status(0)) << describe(outcome.end);
  // The one warning: a heartbeat file here is outside what the unit allows.
  EXPECT_THAT(outcome.err,
              MatchesRegex("Path /var/hb.json is outside [^\n]*ReadWritePaths=[^\n]*\n"));
  // Exactly one line with one object. Asserted, because the parser would throw on text that is not
  // JSON.
  ASSERT_THAT(outcome.out, MatchesRegex("\\{[^\n]*\\}\n"));
  const nlohmann::json event = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(event.at("version"), 3);
  // The identity comes from the [Event] keys even though a metadata service is running and could
  // be asked.
  EXPECT_EQ(event.at("clusterInstanceHeartbeat").at("instances").at(0).at("id"), "i-from-config");
  EXPECT_EQ(event.at("id").get<std::string>().size(), 36u);
  EXPECT_FALSE(metadata_service_->asked());
  EXPECT_EQ(testsupport::directory_files(directory_.path()).size(), 1u) << "only heartbeat.ini";
}

// Each fault ends --validate with the message that start-up ends with, on a
// machine where no metadata service answers (as --validate assumes).
TEST_F(ValidateTest, AFaultGivesStartUpsMessageAndStatus1) {
  // With a record from the service the identity keys would not be read: the start would then miss
  // the fault of a missing InstanceIP, and the two runs would differ.
  metadata_service_->stop();
  const std::string event = testsupport::kEndToEndEventSection;
  const struct {
    const char* name;
    std::string configuration;
  } cases[] = {
      {"no Output section", event},
      {"MaxBytes not a number", event + "[Output]\nPath = hb.json\nMaxBytes = 5k\nBackupCount = 1\n"
                                        "Period = 1\n"},
      {"no Period", event + testsupport::output_section("")},
      {"Period not a number", event + testsupport::output_section("Period = soon")},
      {"unknown ServiceType",
       "[Event]\nClusterZOK = z\nServiceType = NOPE\nServiceVersion = 1\nInstanceID = i\n"
       "InstanceType = t\nInstanceIP = ip\n" +
           testsupport::output_section("Period = 1")},
      {"no InstanceIP",
       "[Event]\nClusterZOK = z\nServiceType = ARBORIX\nServiceVersion = 1\nInstanceID = i\n"
       "InstanceType = t\n" +
           testsupport::output_section("Period = 1")},
      {"broken line", "[Event]\nthis is not a key\n"},
  };
  // Each round runs --validate first and a normal start second, on the same file, and compares
  // their messages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome checked = validate(c.configuration);
    EXPECT_EQ(checked.end, ProcessEnd::exit_status(1)) << describe(checked.end);
    EXPECT_EQ(checked.out, "");
    const Outcome started = run({"--configFile", "heartbeat.ini"});
    ASSERT_EQ(started.end, ProcessEnd::exit_status(1)) << describe(started.end);
    // Start-up has said more before (the lookup); its message comes last.
    EXPECT_FALSE(checked.err.empty());
    // Any text ends with the empty one, so this comparison means something only together with the
    // check above it.
    EXPECT_TRUE(started.err.ends_with(checked.err)) << checked.err << "\n---\n" << started.err;
    // A start may create the heartbeat file before it meets the fault. Removing it gives the next
    // case the same beginning; a file that is not there is no error.
    std::filesystem::remove(directory_.file("hb.json"));
  }
}

// `Path` as the writer's set-up reads it: each fault is found by --validate,
// which creates, opens and locks nothing, with the message start-up ends with.
TEST_F(ValidateTest, AFaultOfPathGivesStartUpsMessage) {
  // Stopped for the same reason as above: the normal start has to take its identity from the
  // configuration too, and so reach the fault of Path.
  metadata_service_->stop();
  std::filesystem::create_directory(directory_.file("a-folder"));
  // A link that points to itself, so following it never arrives at a file.
  std::filesystem::create_symlink("loop", directory_.file("loop"));
  directory_.write("a-file", "");
  const struct {
    const char* name;
    // A std::string because one path holds a NUL: "hb", the NUL and ".json" make the 8 bytes given
    // there, where a plain C string would end after 2. The lengths matter as well: 300 bytes pass
    // the limit of 255 by themselves, while 250 fit but give a lock file name of 1 + 250 + 5 =
    // 256.
    std::string path;
    std::string says;
  } cases[] = {
      {"empty: the working directory", "", directory_.path() + ": Is a directory"},
      {"a NUL", std::string("hb\0.json", 8), "'hb\\x00.json' holds a NUL character"},
      {"a name of 300 bytes", std::string(300, 'h'), ": File name too long"},
      {"a name whose lock file's is too long", std::string(250, 'h'),
       "is 250 bytes long: its lock file's name, .NAME.lock, would pass the 255 bytes"},
      {"a directory", "a-folder/", directory_.file("a-folder") + ": Is a directory"},
      {"a loop of links", "loop", ": Too many levels of symbolic links"},
      {"through a file", "a-file/hb.json", ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome checked = validate(testsupport::kEndToEndEventSection +
                                     testsupport::output_section("Period = 60", c.path));
    EXPECT_EQ(checked.end, ProcessEnd::exit_status(1)) << describe(checked.end);
    EXPECT_EQ(checked.out, "");
    EXPECT_THAT(checked.err, HasSubstr(c.says));
    // Counts every entry, hidden files, folders and links included: a-folder, loop, a-file and
    // heartbeat.ini make 4. A lock file made by --validate would be the fifth.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory_.path()),
                            std::filesystem::directory_iterator()),
              4)
        << "nothing made but the configuration";
    // Comes after the count, yet what it left behind would show in the count of the next round, as
    // the cases share one directory.
    const Outcome started = run({"--configFile", "heartbeat.ini"});
    EXPECT_EQ(started.end, ProcessEnd::exit_status(1)) << describe(started.end);
    EXPECT_TRUE(started.err.ends_with(checked.err)) << checked.err << "\n---\n" << started.err;
  }
}

TEST_F(ValidateTest, AMissingFileIsNotWaitedFor) {
  // Nothing writes absent.ini, so a program that waited for it would run into kPatience and be
  // reported as not ended.
  const Outcome outcome = run({"--validate", "--configFile", "absent.ini"});
  EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1)) << describe(outcome.end);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "absent.ini not found\n");
}

TEST_F(ValidateTest, VersionAndHelp) {
  // "--vers" is accepted because only one option begins with it. The a.ini of the last entry does
  // not exist: --version has to answer without reading the configuration.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"},
                                                    {"--vers"},
                                                    {"--configFile", "a.ini", "--version"}}) {
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.end, ProcessEnd::exit_status(0)) << describe(outcome.end);
    EXPECT_EQ(outcome.out, std::string("metering-heartbeat ") + base::VERSION + "\n");
    EXPECT_EQ(outcome.err, "");
  }
  const Outcome help = run({"--help"});
  // The line break and the two spaces tie the match to an entry of the option list, not to a
  // mention within a sentence.
  EXPECT_THAT(help.out, HasSubstr("\n  --validate "));
  EXPECT_THAT(help.out, HasSubstr("\n  --version "));
  // "--v" fits both.
  const Outcome ambiguous = run({"--v"});
  // A faulty command line ends with 2, while faults of the configuration end with 1.
  EXPECT_EQ(ambiguous.end, ProcessEnd::exit_status(2)) << describe(ambiguous.end);
  EXPECT_THAT(ambiguous.err, HasSubstr("ambiguous option '--v'"));
}

// The whole answer of these is their output: one that is lost is no success.
TEST_F(ValidateTest, AnAnswerThatStandardOutputDoesNotTakeEndsWithStatus1) {
  // Only --validate reads this file; it must be valid, so that the lost output is the one reason
  // for status 1.
  directory_.write("heartbeat.ini",
                   testsupport::kEndToEndEventSection + testsupport::output_section("Period = 60"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"},
        {"--help"},
        {"--validate", "--configFile", "heartbeat.ini"}}) {
    SCOPED_TRACE(arguments.front());
    // Writes to a full device fail with "No space left on device". Buffered output may meet that
    // only when it is flushed, so a program that does not check its last flush would end with 0
    // here.
    const Outcome outcome = run(arguments, {.standard_output = testsupport::Stream::kDeviceFull});
    EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1)) << describe(outcome.end);
    // Last, after the warning of --validate about this Path, which the unit would refuse.
    EXPECT_THAT(outcome.err,
                EndsWith("metering-heartbeat: write error: No space left on device\n"));
  }
}

}  // namespace
}  // namespace metering_heartbeat::app
