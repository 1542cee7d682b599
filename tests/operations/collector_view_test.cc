// The heartbeat files as a collector outside the program reads them: by name,
// with `tail -F` semantics, while the program rotates them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat {
namespace {

using std::chrono::milliseconds;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;

constexpr milliseconds kPatience{60000};  // bound of every wait; never reached when all is well
constexpr int kEvents = 40;

// Lines of about 400 bytes against 1000 bytes: every file takes two lines and
// lives for two periods, long enough for a follower to reopen the name, and
// 40 events make about 20 rotations. No backup is ever deleted, so the files
// hold everything written.
constexpr const char* kConfiguration =
    "[Event]\n"
    "ClusterZOK = res-cluster-5b20\n"
    "ServiceType = BELLWIN\n"
    "ServiceVersion = 1.0.0\n"
    "InstanceID = i-07a6b5c4d3e2f1009\n"
    "InstanceType = m5.xlarge\n"
    "InstanceIP = 10.1.2.3\n"
    "[Output]\n"
    "Path = heartbeat.json\n"
    "Period = 0.05\n"
    "MaxBytes = 1000\n"
    "BackupCount = 1000\n";

// The event lines in the program's standard error (its copy of every line
// written), in order, each with its line feed.
std::vector<std::string> event_lines(const std::string& standard_error) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = standard_error.find('\n', start)) != std::string::npos; start = end + 1) {
    if (standard_error[start] == '{')
      lines.push_back(standard_error.substr(start, end - start + 1));
  }
  return lines;
}

size_t count_event_lines(const std::string& standard_error) {
  return event_lines(standard_error).size();
}

// Where `read` first departs from `written`, both texts of whole lines.
std::string first_difference(const std::string& read, const std::string& written) {
  size_t line = 1;
  size_t at = 0;
  while (at < read.size() && at < written.size() && read[at] == written[at]) {
    if (read[at++] == '\n') ++line;
  }
  const auto rest_of_line = [&](const std::string& text) {
    return text.substr(at, text.find('\n', at) - at);
  };
  return "line " + std::to_string(line) + ", from byte " + std::to_string(at) + ": read \"" +
         rest_of_line(read) + "\", written \"" + rest_of_line(written) + "\"";
}

int count_backups(const testsupport::TemporaryDirectory& directory) {
  int backups = 0;
  while (!testsupport::read_file(directory.file("heartbeat.json." + std::to_string(backups + 1)))
              .empty()) {
    ++backups;
  }
  return backups;
}

TEST(CollectorViewTest, FollowingByNameReadsEveryLineOnceAcrossQuickRotations) {
  REQUIRE_PRIVATE_NETWORK();
  testsupport::TemporaryDirectory directory;
  testsupport::write_file(directory.file("heartbeat.ini"), kConfiguration);
  // A line already in the file lets the test see that the follower is
  // reading before the program starts; the program appends to it.
  const std::string kMarker = "marker\n";
  testsupport::write_file(directory.file("heartbeat.json"), kMarker);

  ProgramRun follower("/usr/bin/tail", {"-n", "+1", "-F", "heartbeat.json"}, directory.path());
  ASSERT_TRUE(
      follower.await_stdout([&](const std::string& out) { return out == kMarker; }, kPatience))
      << follower.stdout_text();

  ProgramRun program(testsupport::program_path(), {"--configFile", "heartbeat.ini"},
                     directory.path());
  ASSERT_TRUE(program.await_stderr(
      [](const std::string& err) { return count_event_lines(err) >= kEvents; }, kPatience))
      << program.stderr_text();
  program.send_signal(SIGTERM);
  ASSERT_EQ(program.await_end(kPatience), ProcessEnd::exit_status(0)) << program.stderr_text();

  std::string written = kMarker;
  for (const std::string& line : event_lines(program.stderr_text())) written += line;
  follower.await_stdout([&](const std::string& out) { return out.size() >= written.size(); },
                        kPatience);
  EXPECT_GE(count_backups(directory), kEvents / 2 - 1);
  // Equal text: every line, in order, whole, and none twice.
  const std::string read = follower.stdout_text();
  EXPECT_TRUE(read == written) << first_difference(read, written);
}

}  // namespace
}  // namespace metering_heartbeat
