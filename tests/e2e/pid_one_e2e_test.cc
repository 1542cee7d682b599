// The real program as the first process of a PID namespace of its own, as in
// a container: there the kernel drops every signal that the process has left
// at its default action, so SIGTERM, SIGINT and SIGHUP must be handled in
// every phase, from the wait for the configuration file to the ticks, or the
// container's runtime waits out its grace period and kills it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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

using std::chrono::milliseconds;
using testsupport::event_lines;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::MetadataSandbox;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;

constexpr milliseconds kPatience{15000};  // bound of every wait; never reached when all is well
constexpr const char* kEc2DocumentPath = "/latest/dynamic/instance-identity/document";

enum class Phase { kWaitingForTheFile, kLookingUp, kRunning };

struct PidOneCase {
  const char* name;
  Phase phase;
  int signum;
  // The status of unshare, which passes on its child's: 128 + the signal's
  // number before the program has started, 0 once it has.
  ProcessEnd end;
  friend void PrintTo(const PidOneCase& c, std::ostream* out) { *out << c.name; }
};

class PidOneTest : public ::testing::TestWithParam<PidOneCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sandbox_ = std::make_unique<MetadataSandbox>();
  }

  // The program as PID 1: `unshare --pid --fork` starts it as the first
  // process of a new PID namespace and ends with its status. With its own
  // /proc, as in a container: what reads its threads there (the leak
  // checker of a sanitizer build) finds them under the ids it knows.
  void start() {
    run_ = std::make_unique<ProgramRun>(
        "/usr/bin/unshare",
        std::vector<std::string>{"--pid", "--fork", "--mount-proc", "--",
                                 testsupport::program_path(), "--configFile", "heartbeat.ini"},
        directory_.path());
  }

  // The program's process id as this test sees it: unshare's one child.
  pid_t program_pid() const {
    const std::string children = "/proc/" + std::to_string(run_->pid()) + "/task/" +
                                 std::to_string(run_->pid()) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      pid_t child = 0;
      if (std::ifstream(children) >> child) return child;
      if (std::chrono::steady_clock::now() > deadline) return 0;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  std::unique_ptr<MetadataSandbox> sandbox_;
  std::unique_ptr<FakeHttpServer> server_;
  testsupport::TemporaryDirectory directory_;
  std::unique_ptr<ProgramRun> run_;
};

bool shows(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

TEST_P(PidOneTest, TheSignalEndsItInEveryPhase) {
  const PidOneCase& c = GetParam();
  server_ = std::make_unique<FakeHttpServer>(MetadataSandbox::kMetadataAddress, 80);
  if (c.phase == Phase::kLookingUp) {
    // Retried for about a minute: the signal comes while the lookup waits.
    server_->on_get(kEc2DocumentPath, {FakeResponse::status(500, "Internal Server Error")});
  }
  if (c.phase != Phase::kWaitingForTheFile) {
    testsupport::write_file(
        directory_.file("heartbeat.ini"),
        testsupport::kEndToEndEventSection + testsupport::output_section("Period = 3600"));
  }
  start();
  const pid_t program = program_pid();
  ASSERT_GT(program, 1) << "unshare started no program";
  switch (c.phase) {
    case Phase::kWaitingForTheFile:
      ASSERT_TRUE(run_->await_stdout(
          [](const std::string& text) { return shows(text, "will keep retrying"); }, kPatience))
          << run_->stdout_text();
      break;
    case Phase::kLookingUp:
      ASSERT_TRUE(run_->await_stderr(
          [](const std::string& text) { return shows(text, "Retryable error: 500"); }, kPatience))
          << run_->stderr_text();
      break;
    case Phase::kRunning:
      ASSERT_TRUE(run_->await_stderr(
          [](const std::string& text) { return event_lines(text).size() >= 1; }, kPatience))
          << run_->stderr_text();
      break;
  }
  ASSERT_EQ(::kill(program, c.signum), 0);
  const std::optional<ProcessEnd> end = run_->await_end(kPatience);
  ASSERT_TRUE(end.has_value()) << "the signal was dropped: still running";
  EXPECT_EQ(*end, c.end) << describe(*end) << "\n" << run_->stderr_text();
  // Before the program has started, nothing is written; once it has, the
  // signal's event is the last.
  EXPECT_EQ(event_lines(run_->stderr_text()).size(), c.phase == Phase::kRunning ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PidOneTest,
    ::testing::Values(
        PidOneCase{"WaitingTerm", Phase::kWaitingForTheFile, SIGTERM,
                   ProcessEnd::exit_status(128 + SIGTERM)},
        PidOneCase{"WaitingInt", Phase::kWaitingForTheFile, SIGINT,
                   ProcessEnd::exit_status(128 + SIGINT)},
        PidOneCase{"WaitingHup", Phase::kWaitingForTheFile, SIGHUP,
                   ProcessEnd::exit_status(128 + SIGHUP)},
        PidOneCase{"LookingUpTerm", Phase::kLookingUp, SIGTERM,
                   ProcessEnd::exit_status(128 + SIGTERM)},
        PidOneCase{"LookingUpInt", Phase::kLookingUp, SIGINT,
                   ProcessEnd::exit_status(128 + SIGINT)},
        PidOneCase{"LookingUpHup", Phase::kLookingUp, SIGHUP,
                   ProcessEnd::exit_status(128 + SIGHUP)},
        PidOneCase{"RunningTerm", Phase::kRunning, SIGTERM, ProcessEnd::exit_status(0)},
        PidOneCase{"RunningInt", Phase::kRunning, SIGINT, ProcessEnd::exit_status(0)},
        PidOneCase{"RunningHup", Phase::kRunning, SIGHUP, ProcessEnd::exit_status(0)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace metering_heartbeat
