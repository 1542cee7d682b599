#include "config/configuration_wait.h"

#include <gtest/gtest.h>

#include <string>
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
    };
  }

  // An attempt that fails until the attempt numbered `succeed_at` (from 0).
  std::function<bool()> attempts_until(int succeed_at) {
    return [this, succeed_at] {
      attempt_made();
      return attempts_ - 1 == succeed_at;
    };
  }

  // Counts an attempt made elsewhere, taking its time.
  void attempt_made() {
    now_ += kAttemptSeconds;
    ++attempts_;
  }

  int attempts() const { return attempts_; }
  const std::vector<double>& sleeps() const { return sleeps_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // The number (from 0) of the attempt after which each message came.
  const std::vector<int>& message_attempts() const { return message_attempts_; }

 private:
  double now_ = 1'765'000'000.0;
  int64_t jitter_;
  int attempts_ = 0;
  std::vector<double> sleeps_;
  std::vector<std::string> lines_;
  std::vector<int> message_attempts_;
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
}

TEST(ConfigurationWaitTest, AReadableFileIsLoadedWithoutALine) {
  for (bool fail_on_config_error : {false, true}) {
    FakeWaitWorld world;
    ConfigurationWait::wait("a.ini", fail_on_config_error, world.attempts_until(0), world.seams());
    EXPECT_TRUE(world.lines().empty()) << fail_on_config_error;
    EXPECT_TRUE(world.sleeps().empty()) << fail_on_config_error;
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
      [&] {
        world.attempt_made();
        return configuration.read(path);
      },
      seams);
  EXPECT_EQ(world.attempts(), 4);
  EXPECT_EQ(world.message_attempts(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(configuration.text_value("Output", "Path"), "var/hb.json");
}

}  // namespace
}  // namespace metering_heartbeat::config
