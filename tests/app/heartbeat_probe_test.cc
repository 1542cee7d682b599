// --probe: the judgement of a heartbeat file's state, and the built program
// run with it as a liveness probe runs it, which must leave the heartbeat
// file exactly as it was and ask no metadata service.
#include "app/heartbeat_probe.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/heartbeat_file_lock.h"
#include "output/heartbeat_location.h"
#include "support/e2e_configuration.h"
#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"
#include "support/unasked_metadata_service.h"

namespace metering_heartbeat::app {
namespace {

using ::testing::HasSubstr;
using testsupport::ProcessEnd;

// A fixed present handed to judge(), so the ages in the table do not depend on the machine's
// clock. Doubles of this size are about 0.0000002 s apart, so 12.34 s taken away and worked out
// again still prints as 12.3.
constexpr double kNow = 1'800'000'000;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct JudgeCase {
  const char* name;
  double period;
  // No value stands for a file that could not be looked at; the answer then carries the error text
  // that judge() was given.
  std::optional<HeartbeatProbe::FileState> file;
  bool alive;
  // A part that the answer must contain. A short entry such as "alive" leaves the rest of the
  // wording unchecked.
  const char* says;
};

// A regular file whose lock is held: the members left out keep their defaults, and the cases that
// must be alive rely on these. A negative age puts the last write after kNow, as when the clock
// was set back.
HeartbeatProbe::FileState written_ago(double seconds, long long size = 100) {
  return {true, size, kNow - seconds};
}

// The limit is the Period plus 10 s: with 60 s, an age of 69.9 s is alive and 70.1 s has stopped.
// A write in the future counts as 0 s old. With a Period of 0, below 0 or infinite no further
// event is due, so the age no longer matters, but an empty file still fails, and so does a lock
// that nobody holds.
TEST(HeartbeatProbeTest, JudgesTheFileByItsLastWrite) {
  const JudgeCase cases[] = {
      {"fresh", 60, written_ago(12.34), true,
       "The heartbeat is alive: the last event reached 'hb.json' 12.3 s ago (Period 60 s)"},
      {"late within the margin", 60, written_ago(69.9), true, "alive"},
      {"stopped", 60, written_ago(70.1), false,
       "The heartbeat has stopped: the last event reached 'hb.json' 70.1 s ago, later than its "
       "Period of 60 s and 10 s more allow"},
      {"long stopped", 0.5, written_ago(3600), false, "3600 s ago"},
      {"clock set back", 60, written_ago(-300), true, "0 s ago"},
      {"no file", 60, std::nullopt, false,
       "The heartbeat file 'hb.json' cannot be looked at: No such file or directory"},
      {"empty", 60, written_ago(1, 0), false, "'hb.json' holds no event yet"},
      {"a FIFO", 60, HeartbeatProbe::FileState{false, 0, kNow}, false, "not a regular file"},
      {"a directory", 60, HeartbeatProbe::FileState{false, 4096, kNow, true, true}, false,
       "The heartbeat file 'hb.json' is a directory: it holds no events"},
      {"fresh, but no program holds the lock", 60,
       HeartbeatProbe::FileState{true, 100, kNow - 1, false}, false,
       "The heartbeat has stopped: no program holds the lock of 'hb.json' to write it; the "
       "last event reached 'hb.json' 1 s ago"},
      {"no ticks, no program holds the lock", 0,
       HeartbeatProbe::FileState{true, 100, kNow - 1, false}, false, "no program holds the lock"},
      {"no ticks, a first event", 0, written_ago(86400), true, "only the first event is awaited"},
      {"never again, a first event", kInfinity, written_ago(86400), true, "Period inf"},
      {"no ticks, no event", -5, written_ago(1, 0), false, "holds no event yet"},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HeartbeatProbe::Answer answer =
        HeartbeatProbe::judge("hb.json", c.period, c.file, "No such file or directory", kNow);
    EXPECT_EQ(answer.alive, c.alive);
    EXPECT_THAT(answer.text, HasSubstr(c.says));
    // The text has no line break of its own; the printed answers in the run tests below end with
    // one.
    EXPECT_EQ(answer.text.find('\n'), std::string::npos);
  }
}

struct Outcome {
  ProcessEnd end;
  std::string out;
  std::string err;
};

// Runs the built program inside a temporary directory, next to a metadata service that has to stay
// unasked. A test first prepares the heartbeat file, or leaves it out, and then calls probe().
class ProbeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    metadata_service_ = std::make_unique<testsupport::UnaskedMetadataService>();
  }

  // Writes the configuration, runs the program in the same directory, so that relative names
  // resolve there, and collects its end and both outputs. The check that no metadata service was
  // asked thus covers each run made through here.
  Outcome probe(const std::string& configuration) {
    directory_.write("heartbeat.ini", configuration);
    testsupport::ProgramRun program(testsupport::program_path(),
                                    {"--probe", "--configFile", "heartbeat.ini"},
                                    directory_.path());
    const std::optional<ProcessEnd> end = program.await_end(std::chrono::seconds(15));
    if (!end) ADD_FAILURE() << "the program did not end";
    EXPECT_FALSE(metadata_service_->asked());
    // signal(0) only fills the field after a run that did not end, which is already recorded as a
    // failure; it is not one of the exit statuses the tests expect.
    return {end.value_or(ProcessEnd::signal(0)), program.stdout_text(), program.stderr_text()};
  }

  // The heartbeat file, last written `seconds` ago, and its lock held here
  // as a writer holds it.
  void write_heartbeat(double seconds) {
    const std::string path = directory_.file("heartbeat.json");
    // Kept in the fixture, not in this function: the lock must still be held while the probe runs,
    // or even a fresh file would be judged as stopped.
    lock_ = std::make_unique<output::HeartbeatFileLock>(output::HeartbeatLocation::resolve(path));
    directory_.write("heartbeat.json", "{\"id\": \"1\"}\n");
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // The cast drops fractions of a second. Element 0 is the access time and element 1 the
    // modification time; both are set to the same moment.
    times[0].tv_sec -= static_cast<time_t>(seconds);
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  struct stat heartbeat_status() const {
    struct stat status = {};
    ::stat(directory_.file("heartbeat.json").c_str(), &status);
    return status;
  }

  std::unique_ptr<testsupport::UnaskedMetadataService> metadata_service_;
  testsupport::TemporaryDirectory directory_;
  // The last member, so it is destroyed first, while the directory still exists. Null in tests
  // that write no heartbeat file.
  std::unique_ptr<output::HeartbeatFileLock> lock_;
};

// A function, not a constant: the section it is made of is another file's
// global, whose construction may come later.
std::string configuration() {
  return testsupport::kEndToEndEventSection + testsupport::output_section("Period = 60");
}

TEST_F(ProbeRunTest, AFreshFileIsAliveAndLeftAsItWas) {
  write_heartbeat(5);
  // Taken before the run, so that the size and the modification time, down to the nanosecond, can
  // be compared afterwards.
  const struct stat before = heartbeat_status();
  const Outcome outcome = probe(configuration());
  EXPECT_EQ(outcome.end, ProcessEnd::exit_status(0)) << describe(outcome.end) << outcome.err;
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex(
                               "The heartbeat is alive: the last event reached 'heartbeat.json' "
                               "[0-9.]+ s ago \\(Period 60 s\\)\n"));
  // An alive answer goes to standard output alone; a negative one, as in the tests below, goes to
  // standard error.
  EXPECT_EQ(outcome.err, "");
  const struct stat after = heartbeat_status();
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Counted after the run, so a file left behind by the probe would raise the number.
  EXPECT_EQ(testsupport::directory_files(directory_.path()).size(), 2u);
}

TEST_F(ProbeRunTest, AStaleFileIsNotAlive) {
  // 300 s is well past the 60 + 10 s allowed, and the lock is held, so the age alone decides.
  write_heartbeat(300);
  const Outcome outcome = probe(configuration());
  EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1)) << describe(outcome.end);
  EXPECT_EQ(outcome.out, "");
  EXPECT_THAT(outcome.err, HasSubstr("The heartbeat has stopped: the last event reached"));
}

// The probe never creates the file that the heartbeat would.
TEST_F(ProbeRunTest, AMissingFileIsNotAliveAndNotCreated) {
  // write_heartbeat() was not called, so there is neither a file nor a held lock; the missing file
  // is what gets reported.
  const Outcome outcome = probe(configuration());
  EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1)) << describe(outcome.end);
  EXPECT_EQ(outcome.err,
            "The heartbeat file 'heartbeat.json' cannot be looked at: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(directory_.file("heartbeat.json")));
}

// A fault of the configuration is a probe's failure like any other: status 1.
TEST_F(ProbeRunTest, AFaultyOrMissingConfigurationIsNotAlive) {
  // A fresh file with its lock held leaves the configuration as the only reason to fail.
  write_heartbeat(5);
  Outcome outcome =
      probe(testsupport::kEndToEndEventSection + testsupport::output_section("Period = soon"));
  EXPECT_EQ(outcome.end, ProcessEnd::exit_status(1)) << describe(outcome.end);
  EXPECT_THAT(outcome.err, HasSubstr("'period' of section [Output] holds 'soon'"));
  std::filesystem::remove(directory_.file("heartbeat.ini"));
  // Started directly, because probe() would write heartbeat.ini and pass that name.
  testsupport::ProgramRun missing(testsupport::program_path(),
                                  {"--probe", "--configFile", "absent.ini"}, directory_.path());
  const std::optional<ProcessEnd> end = missing.await_end(std::chrono::seconds(15));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, ProcessEnd::exit_status(1)) << describe(*end);
  EXPECT_EQ(missing.stderr_text(), "absent.ini not found\n");
}

}  // namespace
}  // namespace metering_heartbeat::app
