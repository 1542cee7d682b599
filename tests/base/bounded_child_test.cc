/*
 * Checks a helper that runs a callable in a child process under a time bound and hands its result
 * back as an optional. One test proves by process id that the work ran elsewhere, the other that a
 * silent child yields no value.
 */
#include "base/bounded_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace metering_heartbeat::base {
namespace {

struct Seen {
  pid_t process;
  int number;
};

TEST(BoundedChildTest, TheAnswerComesFromAnotherProcess) {
  const int number = 42;
  // The id is taken inside the callable, so it names the process that really ran it.
  const auto work = [&] { return Seen{::getpid(), number + 1}; };
  const std::optional<Seen> seen = BoundedChild::run<Seen>(std::chrono::seconds(60), work);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->number, 43);
  EXPECT_NE(seen->process, ::getpid());
}

// A child that never answers is given up at the bound, not waited for.
TEST(BoundedChildTest, AChildThatNeverAnswersGivesNothing) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<int> answer = BoundedChild::run<int>(std::chrono::milliseconds(200), [] {
    for (;;) ::pause();
    return 0;
  });
  EXPECT_FALSE(answer.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace metering_heartbeat::base
