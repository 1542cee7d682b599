/*
 * Sends messages through a ServiceNotifier to a ManagerSocket listening at the same address and
 * compares the datagrams that arrive with the expected state lines. Other cases cover sends that
 * must fail without throwing or blocking, and the two intervals: the watchdog's, taken from text
 * or the environment, and the keep-alive's, derived from it. The receiver is created before the
 * first send, because a message to an address without a listener is lost.
 */
#include "service/service_notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/manager_socket.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::service {
namespace {

using std::chrono::microseconds;

TEST(ServiceNotifierTest, EachMessageIsOneDatagramOfItsStateLines) {
  const testsupport::TemporaryDirectory directory;
  const std::string address = directory.file("notify");
  const testsupport::ManagerSocket manager(address);
  const ServiceNotifier notifier(address, std::nullopt);
  // The lambdas capture nothing and so convert to plain function pointers, which lets each case
  // carry its own call.
  static const struct {
    const char* name;
    void (*send)(const ServiceNotifier&);
    const char* datagram;
  } kCases[] = {
      {"ready", [](const ServiceNotifier& n) { n.ready("Running"); }, "READY=1\nSTATUS=Running"},
      {"status", [](const ServiceNotifier& n) { n.status("Waiting for /etc/hb.ini"); },
       "STATUS=Waiting for /etc/hb.ini"},
      {"stopping", [](const ServiceNotifier& n) { n.stopping("Stopping"); },
       "STOPPING=1\nSTATUS=Stopping"},
      {"watchdog", [](const ServiceNotifier& n) { n.watchdog(); }, "WATCHDOG=1"},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    test_case.send(notifier);
    EXPECT_EQ(manager.next(), test_case.datagram);
    // Finding nothing more shows that a message of two lines, such as READY=1 with its STATUS,
    // came as one datagram and not as two.
    EXPECT_EQ(manager.next(), std::nullopt);
  }
}

TEST(ServiceNotifierTest, ReachesAnAbstractAddress) {
  // The leading @ marks a name in Linux's abstract socket namespace, which leaves no file behind.
  // The process id keeps test runs at the same time apart.
  const std::string address = "@metering-heartbeat-test-" + std::to_string(::getpid());
  const testsupport::ManagerSocket manager(address);
  EXPECT_TRUE(ServiceNotifier(address, std::nullopt).send("READY=1"));
  EXPECT_EQ(manager.next(), "READY=1");
}

TEST(ServiceNotifierTest, WithoutASocketNothingIsSentAndNoWatchdogIsAskedFor) {
  // Gives an interval on purpose: without a socket there is nowhere to send keep-alives, so it
  // must not be reported.
  const ServiceNotifier notifier("", microseconds(2'000'000));
  EXPECT_FALSE(notifier.enabled());
  EXPECT_FALSE(notifier.send("READY=1"));
  EXPECT_EQ(notifier.watchdog_interval(), std::nullopt);
  EXPECT_FALSE(ServiceNotifier().enabled());
}

TEST(ServiceNotifierTest, AnAddressNobodyListensOnOrThatIsMalformedFailsQuietly) {
  const testsupport::TemporaryDirectory directory;
  // In turn: a path without a listener, a path that is not absolute, an abstract address with an
  // empty name, and a path of 201 characters, beyond the 108 bytes that a Unix socket address
  // holds on Linux.
  for (const std::string& address : {directory.file("nobody"), std::string("relative/notify"),
                                     std::string("@"), "/" + std::string(200, 'x')}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(ServiceNotifier(address, std::nullopt).send("WATCHDOG=1"));
  }
}

// The tick thread sends the keep-alive messages: a manager that reads
// nothing must never hold it.
TEST(ServiceNotifierTest, AFullQueueAtTheManagerDropsMessagesInsteadOfBlocking) {
  const testsupport::TemporaryDirectory directory;
  const std::string address = directory.file("notify");
  const testsupport::ManagerSocket manager(address);
  const ServiceNotifier notifier(address, std::nullopt);
  int dropped = 0;
  // Ends at the first refused message, so the count is 0 or 1. The bound of 5000 messages, about 5
  // MB, ends the loop even if none is refused.
  for (int message = 0; message < 5000 && dropped == 0; ++message) {
    if (!notifier.send(std::string(1000, 'x'))) ++dropped;
  }
  EXPECT_EQ(dropped, 1);
}

TEST(ServiceNotifierTest, WatchdogIntervalOnlyForAPositiveTimeMeantForThisProcess) {
  constexpr pid_t kOwnPid = 4242;
  // A null pointer means that the variable is unset. Without a pid the interval counts for this
  // process, but an empty pid or 4242x matches nobody. 18446744073709551615 is 2^64 - 1, which
  // fits an unsigned 64-bit number but not the signed count of microseconds, so it gives no
  // interval.
  static const struct {
    const char* usec;
    const char* pid;
    std::optional<microseconds> expected;
  } kCases[] = {
      {"2000000", nullptr, microseconds(2'000'000)},
      {"2000000", "4242", microseconds(2'000'000)},
      {"1", "4242", microseconds(1)},
      {"2000000", "4243", std::nullopt},
      {"2000000", "", std::nullopt},
      {"2000000", "4242x", std::nullopt},
      {nullptr, "4242", std::nullopt},
      {"", nullptr, std::nullopt},
      {"0", nullptr, std::nullopt},
      {"-5", nullptr, std::nullopt},
      {"20s", nullptr, std::nullopt},
      {" 20", nullptr, std::nullopt},
      {"18446744073709551615", nullptr, std::nullopt},
      {"99999999999999999999999", nullptr, std::nullopt},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(std::string(test_case.usec ? test_case.usec : "(unset)") + " / " +
                 (test_case.pid ? test_case.pid : "(unset)"));
    EXPECT_EQ(ServiceNotifier::watchdog_interval_from(test_case.usec, test_case.pid, kOwnPid),
              test_case.expected);
  }
}

TEST(ServiceNotifierTest, TakesSocketAndWatchdogFromTheEnvironment) {
  const std::string pid = std::to_string(::getpid());
  ::setenv("NOTIFY_SOCKET", "@metering-heartbeat-env", 1);
  ::setenv("WATCHDOG_USEC", "3000000", 1);
  ::setenv("WATCHDOG_PID", pid.c_str(), 1);
  const ServiceNotifier notifier = ServiceNotifier::from_environment();
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
  EXPECT_TRUE(notifier.enabled());
  EXPECT_EQ(notifier.watchdog_interval(), microseconds(3'000'000));
  // With the variables gone a new notifier is disabled, while the one made earlier has kept its
  // values.
  EXPECT_FALSE(ServiceNotifier::from_environment().enabled());
}

// A third of the interval, held where a wait neither spins nor overflows.
TEST(ServiceNotifierTest, KeepAliveIntervalIsAThirdOfTheWatchdogsHeldWithinItsRange) {
  // A third of 3,000,000 us is 1,000,000 us. A third of 1 us is raised to 1 ms, the largest count
  // is cut to 24 hours, and no watchdog means no keep-alive.
  const struct {
    std::optional<microseconds> watchdog;
    std::optional<microseconds> keep_alive;
  } cases[] = {
      {microseconds(3'000'000), microseconds(1'000'000)},
      {microseconds(1), std::chrono::milliseconds(1)},
      {microseconds::max(), std::chrono::hours(24)},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Nothing is sent to this address. It is needed because a notifier without a socket reports no
    // watchdog interval.
    const ServiceNotifier notifier("@metering-heartbeat-keep-alive", c.watchdog);
    EXPECT_EQ(notifier.keep_alive_interval(), c.keep_alive)
        << (c.watchdog ? c.watchdog->count() : -1);
  }
}

}  // namespace
}  // namespace metering_heartbeat::service
