/*
 * Binds a Unix datagram socket and reads the notifications sent to it, one datagram at a time.
 * Both next_state() and keep_alives_within() are loops over next(), which consumes what it
 * returns, so a message skipped or counted by one call is gone for later ones.
 */
#include "support/manager_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace metering_heartbeat::testsupport {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

ManagerSocket::ManagerSocket(const std::string& address)
    : descriptor_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un bound{};
  bound.sun_family = AF_UNIX;
  const std::size_t size = std::min(address.size(), sizeof bound.sun_path - 1);
  std::memcpy(bound.sun_path, address.data(), size);
  // A leading NUL selects Linux's abstract namespace. Every byte within the length counts there,
  // so the length below covers just the name and no padding.
  if (address[0] == '@') bound.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
  if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&bound), length) != 0) {
    ADD_FAILURE() << "bind " << address << ": " << std::strerror(errno);
  }
}

ManagerSocket::~ManagerSocket() { ::close(descriptor_); }

std::optional<std::string> ManagerSocket::next(milliseconds timeout) const {
  pollfd ready{descriptor_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buffer[4096];
  const ssize_t received = ::recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (received < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(received));
}

std::string ManagerSocket::next_state(milliseconds timeout) const {
  // The end is fixed once and each wait gets only the remainder, so a stream of keep-alives cannot
  // prolong the call.
  const auto end = steady_clock::now() + timeout;
  for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
    const auto message = next(std::chrono::duration_cast<milliseconds>(end - now));
    if (!message) return "";
    if (*message != "WATCHDOG=1") return *message;
  }
  return "";
}

int ManagerSocket::keep_alives_within(milliseconds span) const {
  const auto end = steady_clock::now() + span;
  int count = 0;
  for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
    // A nullopt from next() compares unequal and the loop goes on until the span is over.
    if (next(std::chrono::duration_cast<milliseconds>(end - now)) == "WATCHDOG=1") ++count;
  }
  return count;
}

}  // namespace metering_heartbeat::testsupport
