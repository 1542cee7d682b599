// The real program under a pretend service manager: the test binds the
// notification socket that $NOTIFY_SOCKET names and reads what the program
// tells it, as systemd would for a unit of Type=notify with a watchdog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_descriptor.h"
#include "base/version.h"
#include "support/e2e_configuration.h"
#include "support/fake_http_server.h"
#include "support/manager_socket.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat {
namespace {

using std::chrono::milliseconds;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::ManagerSocket;
using testsupport::MetadataSandbox;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;

constexpr milliseconds kPatience{15000};  // bound of every wait; never reached when all is well
// The running status names the release that runs.
const std::string kRunning = std::string("Running version ") + base::VERSION + ": ";

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sandbox_ = std::make_unique<MetadataSandbox>();
  }
  void TearDown() override {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
  }

  // Starts the program with the manager's variables as given (nullptr:
  // unset); the configuration file is written only by `write_configuration`.
  std::unique_ptr<ProgramRun> start(const char* watchdog_usec, const char* watchdog_pid = nullptr) {
    ::setenv("NOTIFY_SOCKET", socket_path_.c_str(), 1);
    if (watchdog_usec != nullptr) ::setenv("WATCHDOG_USEC", watchdog_usec, 1);
    if (watchdog_pid != nullptr) ::setenv("WATCHDOG_PID", watchdog_pid, 1);
    return std::make_unique<ProgramRun>(testsupport::program_path(),
                                        std::vector<std::string>{"--configFile", "heartbeat.ini"},
                                        directory_.path());
  }
  void write_configuration(const std::string& period_line) {
    testsupport::write_file(
        directory_.file("heartbeat.ini"),
        testsupport::kEndToEndEventSection + testsupport::output_section(period_line));
  }
  size_t heartbeat_lines() const {
    const std::string text = testsupport::read_file(directory_.file("heartbeat.json"));
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  void stop(ProgramRun& run) {
    run.send_signal(SIGTERM);
    EXPECT_EQ(manager_.next_state(kPatience),
              "STOPPING=1\nSTATUS=Stopping: writing the last event");
    const std::optional<ProcessEnd> end = run.await_end(kPatience);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, ProcessEnd::exit_status(0)) << describe(*end);
  }

  std::unique_ptr<MetadataSandbox> sandbox_;
  testsupport::TemporaryDirectory directory_;
  const std::string socket_path_ = directory_.file("notify");
  const ManagerSocket manager_{socket_path_};
};

// A missing file must hold neither systemctl start nor the boot: the service
// is ready while it waits, and says for what.
TEST_F(ServiceManagerTest, ReadyWhileWaitingForTheFileThenRunningOnceTheFirstEventIsWritten) {
  auto run = start(nullptr);
  EXPECT_EQ(manager_.next_state(kPatience),
            "READY=1\nSTATUS=Waiting for the configuration file heartbeat.ini");
  write_configuration("Period = 3600");
  EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
  EXPECT_EQ(
      manager_.next_state(kPatience),
      "READY=1\nSTATUS=" + kRunning + "identity from the configuration, an event every 3600 s");
  EXPECT_EQ(heartbeat_lines(), 1u);
  // Without a watchdog nothing more is sent until the end.
  EXPECT_EQ(manager_.next(milliseconds(500)), std::nullopt);
  stop(*run);
  EXPECT_EQ(heartbeat_lines(), 2u);
}

// Nor may a writer that keeps the file open (a slow copy): the service is
// ready while the file is still being written, and loads it once it is
// closed.
TEST_F(ServiceManagerTest, ReadyWhileTheFileIsStillBeingWrittenThenRunningOnceItIsClosed) {
  // Not inherited by the program, which would then hold it open itself.
  base::UniqueDescriptor writer(
      ::open(directory_.file("heartbeat.ini").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(writer.valid());
  const auto write = [&writer](const std::string& text) {
    ASSERT_EQ(::write(writer.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  ASSERT_NO_FATAL_FAILURE(write(testsupport::kEndToEndEventSection));
  auto run = start(nullptr);
  EXPECT_EQ(manager_.next_state(kPatience),
            "READY=1\nSTATUS=Waiting for the configuration file heartbeat.ini, which is still "
            "being written");
  EXPECT_EQ(heartbeat_lines(), 0u);
  ASSERT_NO_FATAL_FAILURE(write(testsupport::output_section("Period = 3600")));
  writer.reset();
  EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
  EXPECT_EQ(
      manager_.next_state(kPatience),
      "READY=1\nSTATUS=" + kRunning + "identity from the configuration, an event every 3600 s");
  EXPECT_EQ(heartbeat_lines(), 1u);
  stop(*run);
}

TEST_F(ServiceManagerTest, StatusNamesTheMetadataServiceThatGaveTheIdentity) {
  FakeHttpServer server(MetadataSandbox::kMetadataAddress, 80);
  server.on_get("/latest/dynamic/instance-identity/document",
                {FakeResponse::ok(R"({"instanceId": "i-1", "instanceType": "m5.large",
                    "privateIp": "10.0.0.1"})")});
  write_configuration("Period = 0.5");
  auto run = start(nullptr);
  EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
  EXPECT_EQ(manager_.next_state(kPatience),
            "READY=1\nSTATUS=" + kRunning + "identity from EC2, an event every 0.5 s");
  stop(*run);
}

// A period far longer than the watchdog interval: the keep-alive messages
// come anyway, at least twice per interval.
TEST_F(ServiceManagerTest, KeepAlivesComeAtLeastTwicePerWatchdogIntervalWhateverThePeriod) {
  write_configuration("Period = 3600");
  auto run = start("300000");
  EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
  EXPECT_EQ(manager_.next_state(kPatience).substr(0, 8), "READY=1\n");
  EXPECT_GE(manager_.keep_alives_within(milliseconds(1500)), 10);
  stop(*run);
}

// The wait may last for ever and the service is ready meanwhile, so the
// watchdog is fed while it lasts.
TEST_F(ServiceManagerTest, KeepAlivesComeWhileTheFileIsAwaited) {
  auto run = start("300000");
  EXPECT_EQ(manager_.next_state(kPatience).substr(0, 8), "READY=1\n");
  EXPECT_GE(manager_.keep_alives_within(milliseconds(1500)), 3);
  // Before its handler is installed SIGTERM ends the program by the signal.
  run->send_signal(SIGTERM);
  const std::optional<ProcessEnd> end = run->await_end(kPatience);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, ProcessEnd::signal(SIGTERM)) << describe(*end);
}

// The journal has each line that did not reach the file; the status counts them.
TEST_F(ServiceManagerTest, StatusCountsTheLinesThatDidNotReachTheFile) {
  testsupport::write_file(directory_.file("heartbeat.ini"),
                          testsupport::kEndToEndEventSection +
                              testsupport::output_section("Period = 0.5", "/dev/full"));
  auto run = start(nullptr);
  EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
  const std::string running =
      "STATUS=" + kRunning + "identity from the configuration, an event every 0.5 s; ";
  EXPECT_EQ(manager_.next_state(kPatience),
            "READY=1\n" + running + "1 line not written to the heartbeat file, see the journal");
  EXPECT_EQ(manager_.next_state(kPatience),
            running + "2 lines not written to the heartbeat file, see the journal");
  run->send_signal(SIGTERM);
  const std::optional<ProcessEnd> end = run->await_end(kPatience);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, ProcessEnd::exit_status(3)) << describe(*end);
}

// systemd keeps the last status after the process ends: a unit that gave up
// says why.
TEST_F(ServiceManagerTest, AFailedStartUpLeavesItsReasonAsTheStatus) {
  write_configuration("Period = abc");
  auto run = start(nullptr);
  EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
  const std::string failed = manager_.next_state(kPatience);
  EXPECT_EQ(failed.substr(0, failed.find(':') + 1), "STATUS=Start-up failed:");
  EXPECT_NE(failed.find("'period' of section [Output] holds 'abc'"), std::string::npos) << failed;
  EXPECT_EQ(failed.find('\n'), std::string::npos) << failed;
  const std::optional<ProcessEnd> end = run->await_end(kPatience);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, ProcessEnd::exit_status(1)) << describe(*end);
}

TEST_F(ServiceManagerTest, ACommandLineErrorLeavesItsReasonAsTheStatus) {
  ::setenv("NOTIFY_SOCKET", socket_path_.c_str(), 1);
  ProgramRun run(testsupport::program_path(),
                 std::vector<std::string>{"--configFile", "heartbeat.ini", "--bogus"},
                 directory_.path());
  EXPECT_EQ(manager_.next_state(kPatience),
            "STATUS=Start-up failed: command line: unrecognised option '--bogus'");
  const std::optional<ProcessEnd> end = run.await_end(kPatience);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, ProcessEnd::exit_status(2)) << describe(*end);
}

// What WatchdogSec=1000y gives, and the largest value the variable can hold:
// one keep-alive at the start, the events every period, and a prompt stop.
TEST_F(ServiceManagerTest, AWatchdogIntervalOfCenturiesNeitherSpinsNorStopsTheHeartbeat) {
  for (const char* watchdog_usec : {"31557600000000000", "9223372036854775807"}) {
    write_configuration("Period = 0.1");
    auto run = start(watchdog_usec);
    EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
    EXPECT_EQ(manager_.next_state(kPatience).substr(0, 8), "READY=1\n") << watchdog_usec;
    EXPECT_LE(manager_.keep_alives_within(milliseconds(1000)), 1) << watchdog_usec;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (heartbeat_lines() < 5 && std::chrono::steady_clock::now() < deadline) {
      ::usleep(20 * 1000);
    }
    EXPECT_GE(heartbeat_lines(), 5u) << watchdog_usec;
    stop(*run);
    std::remove(directory_.file("heartbeat.json").c_str());
  }
}

TEST_F(ServiceManagerTest, NoKeepAlivesForAWatchdogMeantForAnotherProcess) {
  write_configuration("Period = 0.1");
  auto run = start("300000", "1");
  EXPECT_EQ(manager_.next_state(kPatience), "STATUS=Looking up the machine's identity");
  EXPECT_EQ(manager_.next_state(kPatience).substr(0, 8), "READY=1\n");
  EXPECT_EQ(manager_.keep_alives_within(milliseconds(700)), 0);
  stop(*run);
}

}  // namespace
}  // namespace metering_heartbeat
