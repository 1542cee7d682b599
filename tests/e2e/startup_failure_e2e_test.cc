// Every way start-up can end, in start-up's order, run with the real
// program: each ends with the one failure status, its message last on
// standard error, nothing on standard output after the options line, and no
// event. What each message says is checked by the tests of the stage that
// writes it; here it only has to name what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e_configuration.h"
#include "support/event_lines.h"
#include "support/fake_http_server.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::MetadataSandbox;
using testsupport::output_section;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;

constexpr milliseconds kPatience{15000};  // bound of every wait; never reached when all is well
constexpr int kFailureStatus = 1;
// The configuration file's size bound, and one byte more.
constexpr off_t kOversizedBytes = 16 * 1024 * 1024 + 1;

// What stands at the configuration path.
enum class File {
  kText,       // a file holding `text`
  kAbsent,     // nothing
  kFifo,       // a FIFO, which no wait makes a file
  kOversized,  // a regular file one byte over the bound
};

// An [Event] section whose identity keys lack InstanceIP.
const std::string kEventWithoutIp =
    "[Event]\nMeteredResourceZOK = z\nServiceType = ARBORIX\nServiceVersion = 1\n"
    "InstanceID = i\nInstanceType = t\n";
// A host group without the keys of version 2.
const std::string kInconsistentEvent =
    "[Event]\nMeteredResourceZOK = z\nServiceType = ARBORIX\nServiceVersion = 1\n"
    "HostGroup = worker\nInstanceID = i\nInstanceType = t\nInstanceIP = ip\n";
const std::string kOutputHead = "[Output]\nPath = heartbeat.json\n";

struct StartupFailureCase {
  const char* name;
  File file;
  std::string text = "";
  const char* message_names;  // a fragment of the last line of standard error
  bool heartbeat_file_created = false;
  bool metadata_asked = false;
  bool fail_fast = false;
  std::string path = "heartbeat.ini";
  // A file of /proc states the time it was first looked at as its
  // modification, and takes no lease: the wait may first watch it stay still
  // for a second, and say so.
  bool may_be_watched = false;
  friend void PrintTo(const StartupFailureCase& c, std::ostream* out) { *out << c.name; }
};

// Built when the tests are registered, after every other file's constants.
std::vector<StartupFailureCase> cases() {
  return {
      {.name = "MissingFileFailingFast",
       .file = File::kAbsent,
       .message_names = "heartbeat.ini not found",
       .fail_fast = true},
      {.name = "Fifo", .file = File::kFifo, .message_names = "is a FIFO"},
      {.name = "Undecodable",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection + "Name = caf\xff\n",
       .message_names = "cannot decode"},
      {.name = "KeyLineBeforeTheFirstSection",
       .file = File::kText,
       .text = "Path = heartbeat.json\n" + testsupport::kEndToEndEventSection,
       .message_names = "line 1"},
      {.name = "ReadFailure",
       .file = File::kAbsent,
       .message_names = "Input/output error",
       // Read from the start, a process's own memory fails with EIO.
       .path = "/proc/self/mem",
       .may_be_watched = true},
      {.name = "OverTheSizeBound", .file = File::kOversized, .message_names = "16 MiB"},
      {.name = "NoOutputSection",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection,
       .message_names = "[Output]"},
      {.name = "NoPath",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection + "[Output]\nMaxBytes = 0\nBackupCount = 0\n",
       .message_names = "'Path'"},
      {.name = "FaultyReference",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection + "[Output]\nPath = %(nowhere)s\n",
       .message_names = "nowhere"},
      {.name = "NoMaxBytes",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection + kOutputHead + "BackupCount = 0\n",
       .message_names = "'MaxBytes'"},
      {.name = "MaxBytesNotANumber",
       .file = File::kText,
       .text =
           testsupport::kEndToEndEventSection + kOutputHead + "MaxBytes = 5k\nBackupCount = 0\n",
       .message_names = "'5k'"},
      {.name = "NoBackupCount",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection + kOutputHead + "MaxBytes = 0\n",
       .message_names = "'BackupCount'"},
      {.name = "BackupCountNotANumber",
       .file = File::kText,
       .text =
           testsupport::kEndToEndEventSection + kOutputHead + "MaxBytes = 0\nBackupCount = 1.5\n",
       .message_names = "'1.5'"},
      // The heartbeat file is opened first: before any metadata request.
      {.name = "PathInAMissingDirectory",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection +
               output_section("Period = 1", "missing/heartbeat.json"),
       .message_names = "missing/heartbeat.json"},
      {.name = "NoEventSection",
       .file = File::kText,
       .text = output_section("Period = 1"),
       .message_names = "[Event]",
       .heartbeat_file_created = true},
      {.name = "InconsistentEventKeys",
       .file = File::kText,
       .text = kInconsistentEvent + output_section("Period = 1"),
       .message_names = "Detected V3 format",
       .heartbeat_file_created = true,
       .metadata_asked = true},
      {.name = "IdentityKeyMissingWithNoServiceAnswering",
       .file = File::kText,
       .text = kEventWithoutIp + output_section("Period = 1"),
       .message_names = "'InstanceIP'",
       .heartbeat_file_created = true,
       .metadata_asked = true},
      // Period is read last: after the file was opened and the lookup ran.
      {.name = "NoPeriod",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection + output_section(""),
       .message_names = "'period'",
       .heartbeat_file_created = true,
       .metadata_asked = true},
      {.name = "PeriodNotANumber",
       .file = File::kText,
       .text = testsupport::kEndToEndEventSection + output_section("Period = soon"),
       .message_names = "'soon'",
       .heartbeat_file_created = true,
       .metadata_asked = true},
  };
}

class StartupFailureTest : public ::testing::TestWithParam<StartupFailureCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sandbox_ = std::make_unique<MetadataSandbox>();
    // The one metadata service there is refuses: the identity comes from the
    // file, or nowhere.
    server_ = std::make_unique<FakeHttpServer>(MetadataSandbox::kMetadataAddress, 80);
    server_->on_get("/latest/dynamic/instance-identity/document",
                    {FakeResponse::status(403, "Forbidden")});
  }

  void prepare(const StartupFailureCase& c) {
    const std::string path = directory_.file("heartbeat.ini");
    switch (c.file) {
      case File::kText:
        testsupport::write_file(path, c.text);
        break;
      case File::kAbsent:
        break;
      case File::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case File::kOversized:
        testsupport::write_file(path, "");
        ASSERT_EQ(::truncate(path.c_str(), kOversizedBytes), 0);
        break;
    }
  }

  std::unique_ptr<MetadataSandbox> sandbox_;
  std::unique_ptr<FakeHttpServer> server_;
  testsupport::TemporaryDirectory directory_;
};

TEST_P(StartupFailureTest, EndsWithTheFailureStatusItsMessageAndNoEvent) {
  const StartupFailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  std::vector<std::string> arguments = {"--configFile", c.path};
  if (c.fail_fast) arguments.emplace_back("--fail-on-config-error");
  ProgramRun run(testsupport::program_path(), arguments, directory_.path());
  const std::optional<ProcessEnd> end = run.await_end(kPatience);

  ASSERT_TRUE(end.has_value()) << "still running: " << run.stdout_text() << run.stderr_text();
  EXPECT_EQ(*end, ProcessEnd::exit_status(kFailureStatus)) << describe(*end);
  const std::string options_line =
      "Args passed to the app:  {'configFile': '" + c.path +
      "', 'fail_on_config_error': " + (c.fail_fast ? "True" : "False") + "}\n";
  // A file that may be seen still changing adds the wait's one line about it,
  // whose wording the wait's own tests check.
  const std::string out = run.stdout_text();
  const std::string after_options = out.substr(std::min(out.size(), options_line.size()));
  const bool watched = c.may_be_watched && out.starts_with(options_line) &&
                       after_options.find(c.path) != std::string::npos &&
                       after_options.find('\n') == after_options.size() - 1;
  if (!watched) {
    EXPECT_EQ(out, options_line);
  }
  const std::string errors = run.stderr_text();
  EXPECT_TRUE(testsupport::event_lines(errors).empty()) << errors;
  ASSERT_TRUE(errors.ends_with("\n")) << errors;
  const std::string last_line = errors.substr(errors.rfind('\n', errors.size() - 2) + 1);
  EXPECT_NE(last_line.find(c.message_names), std::string::npos) << errors;
  const auto files = testsupport::directory_files(directory_.path());
  EXPECT_EQ(files.contains("heartbeat.json"), c.heartbeat_file_created);
  if (files.contains("heartbeat.json")) {
    EXPECT_EQ(files.at("heartbeat.json"), "");
  }
  EXPECT_EQ(!server_->requests().empty(), c.metadata_asked);
}

INSTANTIATE_TEST_SUITE_P(InStartUpsOrder, StartupFailureTest, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace metering_heartbeat
