#include "service/keep_alive_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/manager_socket.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::service {
namespace {

constexpr std::chrono::milliseconds kPatience{15000};  // a bound never reached when all is well

TEST(KeepAliveThreadTest, SendsKeepAlivesUntilStoppedAndNothingAfter) {
  const testsupport::TemporaryDirectory directory;
  const std::string address = directory.file("notify");
  const testsupport::ManagerSocket manager(address);
  KeepAliveThread keep_alive(ServiceNotifier(address, std::chrono::milliseconds(30)));
  // More than one: it goes on by itself, not only at its start.
  EXPECT_EQ(manager.next(kPatience), "WATCHDOG=1");
  EXPECT_EQ(manager.next(kPatience), "WATCHDOG=1");
  keep_alive.stop();
  while (manager.next()) {
  }
  EXPECT_EQ(manager.next(std::chrono::milliseconds(100)), std::nullopt)
      << "a keep-alive after stop()";
  keep_alive.stop();
}

// WatchdogSec=1000y, or the largest value $WATCHDOG_USEC can hold: one
// message at the start, then a wait, not a loop that overflows the clock.
TEST(KeepAliveThreadTest, AnIntervalOfCenturiesSendsOnceAndWaits) {
  const testsupport::TemporaryDirectory directory;
  const std::string address = directory.file("notify");
  const testsupport::ManagerSocket manager(address);
  KeepAliveThread keep_alive(ServiceNotifier(address, std::chrono::microseconds::max()));
  EXPECT_EQ(manager.next(kPatience), "WATCHDOG=1");
  EXPECT_EQ(manager.next(std::chrono::milliseconds(200)), std::nullopt);
  keep_alive.stop();
}

}  // namespace
}  // namespace metering_heartbeat::service
