// The real program, run as a separate process in namespaces of its own where
// the test plays the metadata services, seen as a collector and an operator
// see it: the heartbeat file, standard output and error, the exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <random>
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
using testsupport::diagnostic_lines;
using testsupport::event_lines;
using testsupport::expected_line;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::kConfigLine;
using testsupport::lines_of;
using testsupport::MetadataSandbox;
using testsupport::output_section;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;
using testsupport::timestamp_of;
using testsupport::wall_clock_ms;
using testsupport::without_stamp;

constexpr milliseconds kPatience{15000};  // bound of every wait; never reached when all is well
constexpr const char* kEc2DocumentPath = "/latest/dynamic/instance-identity/document";
// The option for failing on a configuration error shows as False because run_with passes nothing
// but --configFile.
constexpr const char* kOptionsLine =
    "Args passed to the app:  {'configFile': 'heartbeat.ini', 'fail_on_config_error': False}\n";

const std::string kEc2Line = expected_line("i-0f1e2d3c4b5a69788", "m5.2xlarge", "10.0.12.34");

std::string id_of(const std::string& line) { return nlohmann::json::parse(line).at("id"); }

// Asks for at least `count` lines, not exactly that many, since further events may be written
// between two looks at the output.
auto has_events(size_t count) {
  return [count](const std::string& text) { return event_lines(text).size() >= count; };
}

class HeartbeatEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sandbox_ = std::make_unique<MetadataSandbox>();
  }

  // The fake metadata server on the metadata address, port 80.
  FakeHttpServer& serve_metadata() {
    // Call this at most once in a test: a second server would be constructed while the first is
    // still alive on the same address and port.
    server_ = std::make_unique<FakeHttpServer>(MetadataSandbox::kMetadataAddress, 80);
    return *server_;
  }

  // The configuration is written before the process starts, so the program finds it at its first
  // attempt. Calling this again in one test replaces the contents for the next run.
  std::unique_ptr<ProgramRun> run_with(const std::string& configuration) {
    testsupport::write_file(directory_.file("heartbeat.ini"), configuration);
    return std::make_unique<ProgramRun>(testsupport::program_path(),
                                        std::vector<std::string>{"--configFile", "heartbeat.ini"},
                                        directory_.path());
  }

  std::vector<std::string> heartbeat_lines() const {
    return lines_of(testsupport::read_file(directory_.file("heartbeat.json")));
  }

  // Sends `signum` once `events` event lines are out; the process must then
  // end with status 0. Returns the wall-clock time of the signal.
  uint64_t terminate_after(ProgramRun& run, size_t events, int signum) {
    // These are EXPECT checks because gtest's ASSERT macros cannot be used in a function that
    // returns a value. After a timeout the signal is therefore still sent and the end still
    // awaited.
    EXPECT_TRUE(run.await_stderr(has_events(events), kPatience)) << run.stderr_text();
    // Taken before the signal goes out, so that an event written in answer to it cannot rightly
    // carry an earlier time.
    uint64_t signalled_ms = wall_clock_ms();
    run.send_signal(signum);
    std::optional<ProcessEnd> end = run.await_end(kPatience);
    EXPECT_TRUE(end.has_value());
    if (end) {
      EXPECT_EQ(*end, ProcessEnd::exit_status(0)) << describe(*end);
    }
    return signalled_ms;
  }

  // Members are destroyed in reverse order, so the server goes before the sandbox whose address it
  // listens on.
  std::unique_ptr<MetadataSandbox> sandbox_;
  std::unique_ptr<FakeHttpServer> server_;
  testsupport::TemporaryDirectory directory_;
};

class SignalTest : public HeartbeatEndToEndTest, public ::testing::WithParamInterface<int> {};

// Three ticks come at about 0, 0.4 and 0.8 s, and the signal adds a fourth line. It has to arrive
// before the tick due at about 1.2 s, or there would be five.
TEST_P(SignalTest, OnEc2WritesAtOnceEveryPeriodAndALastEventOnTheSignal) {
  serve_metadata().on_get(kEc2DocumentPath,
                          {FakeResponse::ok(R"({"instanceId": "i-0f1e2d3c4b5a69788",
      "instanceType": "m5.2xlarge", "privateIp": "10.0.12.34", "region": "eu-west-1"})")});
  auto run = run_with(testsupport::kEndToEndEventSection + output_section("Period = 0.4"));
  uint64_t signalled_ms = terminate_after(*run, 3, GetParam());

  EXPECT_EQ(run->stdout_text(), kOptionsLine);
  std::string errors = run->stderr_text();
  EXPECT_EQ(diagnostic_lines(errors),
            std::vector<std::string>{"Retrieving EC2 metadata (attempt 1)..."});
  std::vector<std::string> lines = heartbeat_lines();
  EXPECT_EQ(event_lines(errors), lines) << "every line also on standard error, in order";
  ASSERT_EQ(lines.size(), 4u) << errors;
  EXPECT_TRUE(errors.ends_with(lines.back() + "\n")) << "nothing after the last event";
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(without_stamp(lines[i]), kEc2Line) << "line " << i;
    // Compares each pair once, so the four lines give six comparisons. The events may differ in
    // their stamps, but no id may come twice.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(id_of(lines[i]), id_of(lines[j])) << i << ", " << j;
  }
  // A tick never starts less than a period after the one before; its stamp
  // may be taken a little after its start on a busy machine, so a gap can
  // fall short of the period by that much, and a late wake-up can stretch
  // any gap without bound. A gap far below the period is a tick too early; a
  // shortest gap far above it is a period not kept.
  uint64_t shortest_gap = std::numeric_limits<uint64_t>::max();
  // Stops before the last line, which the signal brings on and which may follow the third tick
  // after any part of a period.
  for (size_t i = 1; i < 3; ++i) {
    uint64_t gap = timestamp_of(lines[i]) - timestamp_of(lines[i - 1]);
    EXPECT_GE(gap, 300u) << "between lines " << i - 1 << " and " << i;
    shortest_gap = std::min(shortest_gap, gap);
  }
  EXPECT_LT(shortest_gap, 2000u) << "no two ticks about a period apart";
  // Allows one millisecond of difference between the two clock readings: a signal at 1000 still
  // accepts a stamp of 999.
  EXPECT_GE(timestamp_of(lines.back()) + 1, signalled_ms) << "the last event is stamped afresh";
  // The identity is looked up once and reused; four events still make a single request.
  EXPECT_EQ(server_->requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, SignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param_info) {
                           return std::string(param_info.param == SIGTERM ? "TERM" : "INT");
                         });

struct LookupCase {
  const char* name;
  std::optional<FakeResponse> ec2_answer;  // nothing: no server at all
  std::vector<std::string> diagnostics;
  // gtest finds this through the argument's type and prints the case's name in place of its raw
  // bytes.
  friend void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }
};

class LookupFallbackTest : public HeartbeatEndToEndTest,
                           public ::testing::WithParamInterface<LookupCase> {};

// An unreachable service makes the program go on to the next, so all three are tried. A 403 ends
// the lookup at once, so neither Azure nor GCP appears in that row's diagnostics.
TEST_P(LookupFallbackTest, TakesTheIdentityFromTheConfiguration) {
  const LookupCase& c = GetParam();
  if (c.ec2_answer) serve_metadata().on_get(kEc2DocumentPath, {*c.ec2_answer});
  auto run = run_with(testsupport::kEndToEndEventSection + output_section("Period = 60"));
  terminate_after(*run, 1, SIGTERM);

  EXPECT_EQ(diagnostic_lines(run->stderr_text()), c.diagnostics);
  std::vector<std::string> lines = heartbeat_lines();
  // With a period of 60 s, far beyond kPatience, no second tick can come: one line is the first
  // event and the other the one written on the signal.
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(without_stamp(line), kConfigLine);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, LookupFallbackTest,
    ::testing::Values(
        LookupCase{"NothingReachable",
                   std::nullopt,
                   {"Retrieving EC2 metadata (attempt 1)...",
                    "Retrieving Azure VM metadata (attempt 1)...",
                    "Retrieving GCP VM metadata (attempt 1)...",
                    "Failed to lookup instance metadata, read instance info from config file."}},
        LookupCase{"Ec2Forbidden",
                   FakeResponse::status(403, "Forbidden"),
                   {"Retrieving EC2 metadata (attempt 1)...",
                    "Instance Metadata Lookupfailed due to: 403 Forbidden",
                    "Failed to lookup instance metadata, read instance info from config file."}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Interim answers before the final one (RFC 9110, 15.2) are skipped: the
// lookup takes the EC2 identity, as from a service that sends none.
TEST_F(HeartbeatEndToEndTest, InterimAnswersBeforeTheEc2DocumentAreSkipped) {
  FakeResponse document = FakeResponse::ok(R"({"instanceId": "i-0f1e2d3c4b5a69788",
      "instanceType": "m5.2xlarge", "privateIp": "10.0.12.34"})");
  // Both go out ahead of the document, one with a header field and one without, so skipping must
  // cope with either form.
  document.interim = {"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload",
                      "HTTP/1.1 102 Processing"};
  serve_metadata().on_get(kEc2DocumentPath, {document});
  auto run = run_with(testsupport::kEndToEndEventSection + output_section("Period = 60"));
  terminate_after(*run, 1, SIGTERM);

  // A single attempt shows that an interim answer is not taken for a failure that calls for a
  // retry.
  EXPECT_EQ(diagnostic_lines(run->stderr_text()),
            std::vector<std::string>{"Retrieving EC2 metadata (attempt 1)..."});
  std::vector<std::string> lines = heartbeat_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(without_stamp(line), kEc2Line);
}

TEST_F(HeartbeatEndToEndTest, ASignalWhileTheLookupRetriesEndsTheProcessWithoutAnEvent) {
  serve_metadata().on_get(kEc2DocumentPath, {FakeResponse::status(500, "Internal Server Error")});
  auto run = run_with(testsupport::kEndToEndEventSection + output_section("Period = 1"));
  // Waiting for this line makes sure that the first lookup has failed and the program is in its
  // retries when the signal is sent.
  ASSERT_TRUE(run->await_stderr(
      [](const std::string& text) {
        return text.find("Retryable error: 500 Internal Server Error") != std::string::npos;
      },
      kPatience));
  run->send_signal(SIGTERM);
  std::optional<ProcessEnd> end = run->await_end(kPatience);

  ASSERT_TRUE(end.has_value());
  // Here the signal itself ends the process, unlike the exit status 0 after an event has been
  // written, so terminate_after cannot be used.
  EXPECT_EQ(*end, ProcessEnd::signal(SIGTERM)) << describe(*end);
  EXPECT_TRUE(event_lines(run->stderr_text()).empty());
  EXPECT_TRUE(heartbeat_lines().empty());
}

// No metadata server runs here, so each attempt first falls back to the configured identity. Ticks
// 2 ms apart and a random delay of up to 40 ms let the signal land at many points of the tick
// cycle, also in the middle of a write.
TEST_F(HeartbeatEndToEndTest, ATinyPeriodEndsCleanlyWheneverTheSignalComes) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 40);
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    // The directory is shared by all attempts, so lines left by the one before could otherwise be
    // counted as this one's.
    std::remove(directory_.file("heartbeat.json").c_str());
    auto run = run_with(testsupport::kEndToEndEventSection + output_section("Period = 0.002"));
    ASSERT_TRUE(run->await_stderr(has_events(1), kPatience)) << run->stderr_text();
    std::this_thread::sleep_for(milliseconds(delay_ms(random)));
    // One event is already out, so the wait inside returns at once and the random delay decides
    // when the signal comes.
    uint64_t signalled_ms = terminate_after(*run, 1, SIGTERM);

    std::vector<std::string> lines = heartbeat_lines();
    ASSERT_FALSE(lines.empty());
    // A line cut short or mixed with another would not match, so this also shows that the signal
    // leaves only whole lines.
    for (const std::string& line : lines) ASSERT_EQ(without_stamp(line), kConfigLine) << line;
    EXPECT_GE(timestamp_of(lines.back()) + 1, signalled_ms) << "the last line is the termination's";
    std::string errors = run->stderr_text();
    // The file and standard error must agree line for line, so an event written to just one of
    // them when the signal struck would show.
    EXPECT_EQ(event_lines(errors), lines);
    EXPECT_TRUE(errors.ends_with(lines.back() + "\n"));
  }
}

}  // namespace
}  // namespace metering_heartbeat
