/*
 * Runs a producer against a temporary output file, a fixed identity and a clock that the test
 * moves by hand, then reads back the lines it wrote. Ticks are stepped by waiting for the timer to
 * go to sleep and then advancing the clock, so no real time has to pass. Each run ends with a
 * signal raised in the test process, followed by await_termination, which returns after the last
 * event is written. Tests enter either through start, which takes the period from the settings, or
 * through _heartbeat, which is handed one directly.
 */
#include "producer/metering_heartbeat_producer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>
#include <vector>

#include "settings/period.h"
#include "support/captured_diagnostics.h"
#include "support/manual_tick_clock.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::producer {
namespace {

using std::chrono::seconds;
using testsupport::ManualTickClock;

// Fixed values keep the identity the same in all events, so lines can be compared once their
// stamps are masked.
std::optional<instancemetadata::FoundIdentity> fake_ec2_identity() {
  return instancemetadata::FoundIdentity{{"i-0f1e2d3c4b5a69788", "m5.2xlarge", "10.0.12.34"},
                                         "EC2"};
}

// The line with its id and timestamp replaced by placeholders.
std::string without_stamp(const std::string& line) {
  // A line that does not match comes back unchanged. Thirteen digits fit present-day milliseconds
  // since the epoch.
  static const std::regex stamp(
      R"("id": "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",   "timestamp": "[0-9]{13}")");
  return std::regex_replace(line, stamp, R"("id": ID,   "timestamp": TS)");
}

std::string id_of(const std::string& line) {
  // The pattern contains a parenthesis followed by a quote, which would end a plain raw string
  // early, hence the re delimiter.
  static const std::regex id(R"re(^\{   "id": "([0-9a-f-]{36})")re");
  std::smatch match;
  return std::regex_search(line, match, id) ? match[1].str() : "";
}

class MeteringHeartbeatProducerTest : public ::testing::Test {
 protected:
  // A producer whose [Output] Period is `period` and whose ticks run on the manual clock.
  std::unique_ptr<MeteringHeartbeatProducer> make_producer(const std::string& period) {
    // With MaxBytes 0 the output is not rotated, so all events stay in the one file that
    // heartbeat_lines reads.
    testsupport::write_file(directory_.file("heartbeat.ini"),
                            "[Event]\n"
                            "MeteredResourceZOK = res-cluster-7a41\n"
                            "ServiceType = ARBORIX\n"
                            "ServiceVersion = 2.4.1\n"
                            "[Output]\n"
                            "Path = " +
                                directory_.file("heartbeat.json") + "\n" +
                                "MaxBytes = 0\nBackupCount = 0\nPeriod = " + period + "\n");
    config::Configuration configuration;
    // An ASSERT cannot be used here because the function returns a value, so a failed read is
    // recorded and the test goes on.
    EXPECT_TRUE(configuration.read(directory_.file("heartbeat.ini")));
    return std::make_unique<MeteringHeartbeatProducer>(configuration, fake_ec2_identity, clock_);
  }

  std::vector<std::string> heartbeat_lines() const {
    std::istringstream content(testsupport::read_file(directory_.file("heartbeat.json")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(content, line);) lines.push_back(line);
    return lines;
  }

  testsupport::TemporaryDirectory directory_;
  testsupport::CapturedDiagnostics diagnostics_;
  std::shared_ptr<ManualTickClock> clock_ = std::make_shared<ManualTickClock>();
};

TEST_F(MeteringHeartbeatProducerTest, WritesAtStartEveryPeriodAndOnceMoreOnTermination) {
  auto producer = make_producer("2.5");
  const auto started = clock_->now();
  producer->start();
  EXPECT_EQ(heartbeat_lines().size(), 1u);

  // The tick number is both the count of sleeps to wait for and the multiple of the period: the
  // first deadline is 2.5 s after the start, the second 5 s. Waiting before advancing ensures the
  // timer is already armed.
  for (uint64_t tick = 1; tick <= 2; ++tick) {
    // The timer sleeps until one period after the tick that armed it.
    EXPECT_EQ(clock_->await_sleep(tick), started + std::chrono::milliseconds(2500) * tick);
    clock_->advance(std::chrono::milliseconds(2500));
  }
  ASSERT_TRUE(clock_->await_sleep(3));  // the third tick's emission is done
  ASSERT_EQ(heartbeat_lines().size(), 3u);

  ASSERT_EQ(::raise(SIGTERM), 0);
  producer->await_termination();
  // Sixty seconds is 24 periods, so a timer that outlived termination would have ticks due. The
  // four lines are one at start, two ticks and one at termination.
  clock_->advance(seconds(60));
  std::vector<std::string> lines = heartbeat_lines();
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(without_stamp(lines[i]), without_stamp(lines[0])) << "line " << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(id_of(lines[i]), id_of(lines[j])) << i << ", " << j;
  }
  // Proves that the mask matched something, since otherwise the line would come back as it was.
  EXPECT_NE(without_stamp(lines[0]), lines[0]);
}

TEST_F(MeteringHeartbeatProducerTest, ATerminationSignalBeforeStartLeavesOnlyTheLastEvent) {
  for (int signum : {SIGINT, SIGTERM}) {
    auto producer = make_producer("1");
    // By default either signal ends the process, so its handling has to be in place once
    // make_producer returns, before start.
    ASSERT_EQ(::raise(signum), 0);
    producer->start();
    EXPECT_TRUE(heartbeat_lines().empty()) << strsignal(signum);
    producer->await_termination();
    EXPECT_EQ(heartbeat_lines().size(), 1u) << strsignal(signum);
    EXPECT_EQ(clock_->sleeps(), 0u) << strsignal(signum);
    // The next signal reuses the same path and expects no lines after start, so this run's line
    // has to go.
    std::remove(directory_.file("heartbeat.json").c_str());
  }
}

TEST_F(MeteringHeartbeatProducerTest, PeriodsThatMakeNoPeriodNeverTickAgain) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  static const struct {
    double period;
    const char* warning;  // "" when none is due
  } cases[] = {
      {0.0, "Period 0 is not a positive number of seconds"},
      {-1.5, "Period -1.5 is not a positive number of seconds"},
      {nan, "Period nan is not a positive number of seconds"},
      {-infinity, "Period -inf is not a positive number of seconds"},
      {infinity, ""},
      {0.000999, "Period 0.000999 is shorter than the shortest period of 0.001 s"},
      {1e-9, "Period 1e-09 is shorter than the shortest period of 0.001 s"},
      {1e-300, "Period 1e-300 is shorter than the shortest period of 0.001 s"},
  };
  for (const auto& c : cases) {
    // Captured text accumulates over the cases, so each one looks only at what was added after
    // this point.
    const size_t diagnostics_before = diagnostics_.text().size();
    auto producer = make_producer("1");
    meteringevents::MeteringEvent event;
    event.set_version(1);
    producer->_heartbeat(event, c.period);
    ASSERT_EQ(::raise(SIGTERM), 0);
    producer->await_termination();

    // One line comes from the call itself and one from termination, even for a refused period.
    EXPECT_EQ(heartbeat_lines().size(), 2u) << "period " << c.period;
    EXPECT_EQ(clock_->sleeps(), 0u) << "period " << c.period;
    std::string text = diagnostics_.text().substr(diagnostics_before);
    if (*c.warning == '\0') {
      EXPECT_EQ(text.find("Period"), std::string::npos) << text;
    } else {
      // Equal first and last positions rule out a repeated warning but also hold when it is
      // absent, so the next check is needed too.
      EXPECT_EQ(text.find(c.warning), text.rfind(c.warning)) << text;
      EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    }
    std::remove(directory_.file("heartbeat.json").c_str());
  }
}

// The boundary itself is accepted: 0.001 s ticks after 1 ms without a warning, while 0.000999 in
// the table above is refused.
TEST_F(MeteringHeartbeatProducerTest, TheShortestPeriodStillTicks) {
  auto producer = make_producer("1");
  const auto started = clock_->now();
  meteringevents::MeteringEvent event;
  event.set_version(1);
  producer->_heartbeat(event, settings::Period::SHORTEST_SEC);
  EXPECT_EQ(clock_->await_sleep(1), started + std::chrono::milliseconds(1));
  clock_->advance(std::chrono::milliseconds(1));
  // A second sleep means the first tick has finished writing, so the file can be read without a
  // race.
  ASSERT_TRUE(clock_->await_sleep(2));
  EXPECT_EQ(heartbeat_lines().size(), 2u);
  EXPECT_EQ(diagnostics_.text().find("Period"), std::string::npos) << diagnostics_.text();
  ASSERT_EQ(::raise(SIGTERM), 0);
  producer->await_termination();
}

}  // namespace
}  // namespace metering_heartbeat::producer
