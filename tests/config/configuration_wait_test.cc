#include "config/configuration_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/startup_error.h"
#include "config/configuration.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::config {
namespace {

// A clock that moves only when the wait sleeps or makes an attempt, so a
// schedule of hours runs at once.
class FakeWaitWorld {
 public:
  // Each attempt takes a little time, as a real open() does; the attempts
  // are then a little more than 5 s apart.
  static constexpr double kAttemptSeconds = 0.0001;

  explicit FakeWaitWorld(int64_t jitter_milliseconds = 0) : jitter_(jitter_milliseconds) {}

  WaitSeams seams() {
    return {
        [this] { return now_; },
        [this](double seconds) {
          sleeps_.push_back(seconds);
          now_ += seconds;
        },
        [this] { return jitter_; },
        [this](std::string_view line) {
          lines_.emplace_back(line);
          message_attempts_.push_back(attempts_ - 1);
        },
        [this](std::string_view line) {
          error_lines_.emplace_back(line);
          error_attempts_.push_back(attempts_ - 1);
        },
        [this](const std::string&) {
          ++state_looks_;
          return file_state_ ? file_state_(now_) : FileState{};
        },
        [this](WaitPause pause) {
          told_pauses_.push_back(pause);
          told_before_sleep_.push_back(sleeps_.size());
        },
    };
  }

  // What the file looks like at a time; no file at all unless set.
  void set_file_state(std::function<FileState(double now)> file_state) {
    file_state_ = std::move(file_state);
  }

  // An attempt that fails until the attempt numbered `succeed_at` (from 0).
  ConfigurationWait::Attempt attempts_until(int succeed_at) {
    return [this, succeed_at](std::string&) {
      attempt_made();
      return attempts_ - 1 == succeed_at;
    };
  }

  // Counts an attempt made elsewhere, taking its time.
  void attempt_made() {
    now_ += kAttemptSeconds;
    ++attempts_;
  }

  double now() const { return now_; }
  int attempts() const { return attempts_; }
  int state_looks() const { return state_looks_; }
  const std::vector<std::string>& error_lines() const { return error_lines_; }
  const std::vector<int>& error_attempts() const { return error_attempts_; }
  const std::vector<double>& sleeps() const { return sleeps_; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<WaitPause>& told_pauses() const { return told_pauses_; }
  // Whether every pause was told before its sleep, and no other.
  bool each_pause_told_first() const {
    for (size_t i = 0; i < told_before_sleep_.size(); ++i) {
      if (told_before_sleep_[i] != i) return false;
    }
    return told_before_sleep_.size() == sleeps_.size();
  }
  // The number (from 0) of the attempt after which each message came.
  const std::vector<int>& message_attempts() const { return message_attempts_; }

 private:
  double now_ = 1'765'000'000.0;
  int64_t jitter_;
  int attempts_ = 0;
  std::vector<double> sleeps_;
  std::vector<std::string> lines_;
  std::vector<int> message_attempts_;
  std::vector<std::string> error_lines_;
  std::vector<int> error_attempts_;
  std::vector<WaitPause> told_pauses_;
  std::vector<size_t> told_before_sleep_;  // the number of sleeps before each pause was told
  int state_looks_ = 0;
  std::function<FileState(double now)> file_state_;
};

// Attempts come about 5 s apart, so attempt n is made about 5n s after the
// first; the messages come with the attempts at about 0, 5, 10, 15, 25, 45,
// 80, 145, 275, 535, 1050, 2075, 4125, 8225 and 16420 s, whatever the jitter.
TEST(ConfigurationWaitTest, MessagesThinOutWhileAttemptsKeepTheirPace) {
  const std::vector<int> expected_message_attempts = {0,  1,   2,   3,   5,   9,    16,  29,
                                                      55, 107, 210, 415, 825, 1645, 3284};
  constexpr int kLoadedAt = 3290;
  for (int64_t jitter : {0, 1, 500, 999, 1000}) {
    SCOPED_TRACE("jitter " + std::to_string(jitter) + " ms");
    FakeWaitWorld world(jitter);
    ConfigurationWait::wait("/etc/hb/missing.ini", false, world.attempts_until(kLoadedAt),
                            world.seams());
    EXPECT_EQ(world.message_attempts(), expected_message_attempts);
    EXPECT_EQ(world.attempts(), kLoadedAt + 1);
    EXPECT_EQ(world.sleeps(), std::vector<double>(kLoadedAt, 5.0));
    EXPECT_EQ(world.told_pauses(), std::vector<WaitPause>(kLoadedAt, WaitPause::kFileMissing));
    EXPECT_TRUE(world.each_pause_told_first());
    for (const std::string& line : world.lines()) {
      ASSERT_EQ(line, "File /etc/hb/missing.ini not found, will keep retrying...");
    }
  }
}

TEST(ConfigurationWaitTest, FailFastStopsAtTheFirstFailedAttempt) {
  FakeWaitWorld world;
  try {
    ConfigurationWait::wait("conf/missing.ini", true, world.attempts_until(99), world.seams());
    ADD_FAILURE() << "no error";
  } catch (const base::StartupError& error) {
    EXPECT_STREQ(error.what(), "conf/missing.ini not found");
  }
  EXPECT_EQ(world.attempts(), 1);
  EXPECT_TRUE(world.sleeps().empty());
  EXPECT_TRUE(world.lines().empty());
  EXPECT_TRUE(world.told_pauses().empty()) << "a failed start-up waits for nothing";
}

TEST(ConfigurationWaitTest, AReadableFileIsLoadedWithoutALine) {
  for (bool fail_on_config_error : {false, true}) {
    FakeWaitWorld world;
    ConfigurationWait::wait("a.ini", fail_on_config_error, world.attempts_until(0), world.seams());
    EXPECT_TRUE(world.lines().empty()) << fail_on_config_error;
    EXPECT_TRUE(world.sleeps().empty()) << fail_on_config_error;
    EXPECT_TRUE(world.told_pauses().empty()) << fail_on_config_error;
  }
}

// The file appears during the third pause: the next attempt loads it, and no
// further line is written although a message would be due.
TEST(ConfigurationWaitTest, FileCreatedDuringTheWaitIsLoadedAtTheNextAttempt) {
  testsupport::TemporaryDirectory directory;
  const std::string path = directory.file("late.ini");
  FakeWaitWorld world;
  WaitSeams seams = world.seams();
  int pauses = 0;
  seams.sleep = [&, sleep = seams.sleep](double seconds) {
    sleep(seconds);
    if (++pauses == 3) directory.write("late.ini", "[Output]\nPath = var/hb.json\n");
  };
  Configuration configuration;
  ConfigurationWait::wait(
      path, false,
      [&](std::string& why_not) {
        world.attempt_made();
        return configuration.read(path, &why_not);
      },
      seams);
  EXPECT_EQ(world.attempts(), 4);
  EXPECT_EQ(world.message_attempts(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(configuration.text_value("Output", "Path"), "var/hb.json");
}

// Why a file cannot be read goes to standard error once, and again only when
// the reason changes; a file that does not exist has no reason beyond the
// line on standard output.
TEST(ConfigurationWaitTest, WhyTheFileCannotBeReadIsToldWhenTheReasonChanges) {
  FakeWaitWorld world;
  const std::vector<std::string> reasons = {
      "Permission denied", "Permission denied", "",
      "Permission denied", "Is a directory",    "Is a directory"};
  ConfigurationWait::wait(
      "/etc/hb/hb.ini", false,
      [&](std::string& why_not) {
        world.attempt_made();
        if (world.attempts() > static_cast<int>(reasons.size())) return true;
        why_not = reasons[world.attempts() - 1];
        return false;
      },
      world.seams());
  EXPECT_EQ(world.error_lines(),
            (std::vector<std::string>{
                "Cannot read the configuration file /etc/hb/hb.ini: Permission denied",
                "Cannot read the configuration file /etc/hb/hb.ini: Permission denied",
                "Cannot read the configuration file /etc/hb/hb.ini: Is a directory"}));
  EXPECT_EQ(world.error_attempts(), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(world.message_attempts(), (std::vector<int>{0, 1, 2, 3, 5}));
  for (const std::string& line : world.lines()) {
    EXPECT_EQ(line, "File /etc/hb/hb.ini not found, will keep retrying...");
  }

  FakeWaitWorld failing_fast;
  EXPECT_THROW(ConfigurationWait::wait(
                   "hb.ini", true,
                   [](std::string& why_not) {
                     why_not = "Permission denied";
                     return false;
                   },
                   failing_fast.seams()),
               base::StartupError);
  EXPECT_EQ(
      failing_fast.error_lines(),
      std::vector<std::string>{"Cannot read the configuration file hb.ini: Permission denied"});
}

// What the file looks like at each look, from the first, the time of each
// look given as seconds since the wait began.
struct StillnessCase {
  const char* name;
  // The file at the n-th look (the last one repeats), its time relative to
  // the start of the wait.
  std::vector<std::pair<FileStamp, std::optional<bool>>> looks;
  int pauses;  // of kQuietSeconds each before the file is read
};

FileStamp stamp(int64_t size, double modified_ago, uint64_t inode = 7) {
  return {1, inode, size, -modified_ago};
}

const StillnessCase kStillnessCases[] = {
    {"in place long before, writers unknown", {{stamp(80, 3600), std::nullopt}}, 0},
    {"in place long before, no writer", {{stamp(80, 3600), false}}, 0},
    {"in place just over the quiet time", {{stamp(80, 1.0), std::nullopt}}, 0},
    {"modified just now, writers unknown, then unchanged", {{stamp(78, 0.2), std::nullopt}}, 1},
    {"modified just now, but nobody holds it open", {{stamp(78, 0.2), false}}, 0},
    {"growing at the first two looks",
     {{stamp(10, 0.1), std::nullopt},
      {stamp(40, -0.5), std::nullopt},
      {stamp(78, -1.5), std::nullopt}},
     3},
    {"held open for writing while it stays still for minutes",
     {{stamp(78, 600), true},
      {stamp(78, 600), true},
      {stamp(78, 600), true},
      {stamp(80, -2.9), false}},
     3},
    {"replaced by a rename during the watch",
     {{stamp(80, 0.5), std::nullopt}, {stamp(80, 0.5, 8), std::nullopt}},
     2},
    {"modified an hour from now by another clock", {{stamp(80, -3600), std::nullopt}}, 1},
};

void PrintTo(const StillnessCase& c, std::ostream* out) { *out << c.name; }

class ConfigurationStillnessTest : public ::testing::TestWithParam<StillnessCase> {};

// A file still being written is not read until it is complete; a file in
// place long before is read at once, as ever.
TEST_P(ConfigurationStillnessTest, AFileStillBeingWrittenIsReadOnceComplete) {
  const StillnessCase& c = GetParam();
  FakeWaitWorld world;
  const double start = world.now();
  int look = 0;
  world.set_file_state([&](double) {
    const auto& [seen, writing] = c.looks[std::min<size_t>(look++, c.looks.size() - 1)];
    FileStamp at = seen;
    at.modified += start;
    return FileState{at, writing};
  });
  int reads = 0;
  ConfigurationWait::wait(
      "hb.ini", false,
      [&](std::string&) {
        world.attempt_made();
        ++reads;
        return true;
      },
      world.seams());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(world.sleeps(), std::vector<double>(c.pauses, ConfigurationWait::kQuietSeconds));
  EXPECT_EQ(world.told_pauses(), std::vector<WaitPause>(c.pauses, WaitPause::kFileBeingWritten));
  EXPECT_TRUE(world.each_pause_told_first());
  EXPECT_EQ(world.lines(),
            c.pauses == 0
                ? std::vector<std::string>{}
                : std::vector<std::string>{
                      "File hb.ini is still being written, will load it once it is complete..."});
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigurationStillnessTest, ::testing::ValuesIn(kStillnessCases),
                         [](const auto& test) {
                           std::string name;
                           for (char c : std::string(test.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace metering_heartbeat::config
