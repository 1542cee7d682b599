/*
 * Raises real signals in the test process and checks that the installed handler records them
 * instead of letting them end it.
 */
#include "producer/termination_signal.h"

#include <gtest/gtest.h>

#include <csignal>

#include "base/termination_signals.h"

namespace metering_heartbeat::producer {
namespace {

TEST(TerminationSignalTest, EachSignalIsCaughtAndAwaitedInsteadOfEndingTheProcess) {
  for (const int signum : base::kTerminationSignals) {
    // From the second pass on, the check below holds only if the record of the previous pass's
    // signal is gone by then.
    TerminationSignal::install();
    EXPECT_FALSE(TerminationSignal::received()) << strsignal(signum);
    ASSERT_EQ(::raise(signum), 0);
    ASSERT_EQ(::raise(signum), 0);  // a second one changes nothing
    EXPECT_TRUE(TerminationSignal::received()) << strsignal(signum);
    // Must return for a signal that came before the call: nothing raises another, so the test
    // would hang otherwise.
    TerminationSignal::await();
  }
}

TEST(TerminationSignalTest, OverridesAnInheritedIgnore) {
  ASSERT_NE(::signal(SIGINT, SIG_IGN), SIG_ERR);
  TerminationSignal::install();
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(TerminationSignal::received());
}

// nohup asks for the process to outlive the terminal.
TEST(TerminationSignalTest, AHangUpIgnoredAtStartStaysIgnored) {
  ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
  TerminationSignal::install();
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_FALSE(TerminationSignal::received());
  // Signal dispositions belong to the whole process, so the ignore would otherwise reach later
  // tests.
  ASSERT_NE(::signal(SIGHUP, SIG_DFL), SIG_ERR);
}

}  // namespace
}  // namespace metering_heartbeat::producer
