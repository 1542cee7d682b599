#include "base/keep_alive_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/temporary_directory.h"

namespace metering_heartbeat::base {
namespace {

// A bound datagram socket where the service manager would listen.
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& path)
      : descriptor_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un bound{};
    bound.sun_family = AF_UNIX;
    std::strncpy(bound.sun_path, path.c_str(), sizeof bound.sun_path - 1);
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
      ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
  }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;
  ~ManagerSocket() { ::close(descriptor_); }

  // The next datagram within `timeout_ms`; empty when none came.
  std::string next(int timeout_ms) const {
    pollfd ready{descriptor_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[256];
    const ssize_t received = ::recv(descriptor_, buffer, sizeof buffer, 0);
    return received > 0 ? std::string(buffer, static_cast<size_t>(received)) : "";
  }

 private:
  int descriptor_;
};

constexpr int kPatienceMs = 15000;  // a bound never reached when all is well

TEST(KeepAliveThreadTest, SendsKeepAlivesUntilStoppedAndNothingAfter) {
  const testsupport::TemporaryDirectory directory;
  const std::string address = directory.file("notify");
  const ManagerSocket manager(address);
  KeepAliveThread keep_alive(ServiceNotifier(address, std::chrono::milliseconds(30)));
  // More than one: it goes on by itself, not only at its start.
  EXPECT_EQ(manager.next(kPatienceMs), "WATCHDOG=1");
  EXPECT_EQ(manager.next(kPatienceMs), "WATCHDOG=1");
  keep_alive.stop();
  while (!manager.next(0).empty()) {
  }
  EXPECT_EQ(manager.next(100), "") << "a keep-alive after stop()";
  keep_alive.stop();
}

// WatchdogSec=1000y, or the largest value $WATCHDOG_USEC can hold: one
// message at the start, then a wait, not a loop that overflows the clock.
TEST(KeepAliveThreadTest, AnIntervalOfCenturiesSendsOnceAndWaits) {
  const testsupport::TemporaryDirectory directory;
  const std::string address = directory.file("notify");
  const ManagerSocket manager(address);
  KeepAliveThread keep_alive(ServiceNotifier(address, std::chrono::microseconds::max()));
  EXPECT_EQ(manager.next(kPatienceMs), "WATCHDOG=1");
  EXPECT_EQ(manager.next(200), "");
  keep_alive.stop();
}

}  // namespace
}  // namespace metering_heartbeat::base
