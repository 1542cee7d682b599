/*
 * Turns each notification into one datagram on a fresh Unix socket, and works out from the
 * environment whether and how often keep-alive messages are due. The methods ready, status,
 * stopping and watchdog only build text and hand it to send, which gives up with false at the
 * first step that fails, so a lost message never stops the caller. Sending changes no member, so a
 * copied notifier works by itself on another thread.
 */
#include "service/service_notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/unique_descriptor.h"

namespace metering_heartbeat::service {
namespace {

// A whole decimal number taking up all of `text`; nothing otherwise.
template <typename Number>
std::optional<Number> whole_number(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  Number value{};
  const auto result = std::from_chars(text, end, value);
  // The whole text must be used up: "15s" stops at the 's', so result.ptr is not end and nothing
  // is returned. A number too large for the type sets result.ec.
  if (result.ec != std::errc() || result.ptr != end || text == end) return std::nullopt;
  return value;
}

// The socket address of `address`; a leading '@' names the abstract
// namespace, whose names start with a NUL byte and are not NUL-terminated.
std::optional<std::pair<sockaddr_un, socklen_t>> unix_address(const std::string& address) {
  sockaddr_un socket_address{};
  socket_address.sun_family = AF_UNIX;
  // A name may fill sun_path to its last byte, because its length is passed along and no final NUL
  // is needed. A lone "/" or "@" is refused.
  if (address.size() < 2 || address.size() > sizeof(socket_address.sun_path) ||
      (address[0] != '/' && address[0] != '@')) {
    return std::nullopt;
  }
  std::memcpy(socket_address.sun_path, address.data(), address.size());
  if (address[0] == '@') socket_address.sun_path[0] = '\0';
  // Only the bytes of the name count: "@name" gives the offset of sun_path plus 5. In the abstract
  // namespace trailing zero bytes are part of the name, so passing the size of the whole struct
  // would address another socket.
  const size_t length = offsetof(sockaddr_un, sun_path) + address.size();
  return std::make_pair(socket_address, static_cast<socklen_t>(length));
}

}  // namespace

ServiceNotifier::ServiceNotifier(std::string socket_address,
                                 std::optional<std::chrono::microseconds> watchdog_interval)
    : socket_address_(std::move(socket_address)), watchdog_interval_(watchdog_interval) {}

ServiceNotifier ServiceNotifier::from_environment() {
  const char* socket_address = std::getenv("NOTIFY_SOCKET");
  return ServiceNotifier(socket_address != nullptr ? socket_address : "",
                         watchdog_interval_from(std::getenv("WATCHDOG_USEC"),
                                                std::getenv("WATCHDOG_PID"), ::getpid()));
}

std::optional<std::chrono::microseconds> ServiceNotifier::watchdog_interval_from(
    const char* watchdog_usec, const char* watchdog_pid, pid_t own_pid) {
  const std::optional<uint64_t> microseconds = whole_number<uint64_t>(watchdog_usec);
  // The upper bound keeps the cast below from turning a huge unsigned value into a negative
  // interval.
  if (!microseconds || *microseconds == 0 ||
      *microseconds > static_cast<uint64_t>(std::chrono::microseconds::max().count())) {
    return std::nullopt;
  }
  // A $WATCHDOG_PID that is no number gives an empty optional, which differs from every pid, so it
  // counts as naming another process.
  if (watchdog_pid != nullptr && whole_number<pid_t>(watchdog_pid) != own_pid) return std::nullopt;
  return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*microseconds));
}

void ServiceNotifier::ready(std::string_view status) const {
  send("READY=1\nSTATUS=" + std::string(status));
}

void ServiceNotifier::status(std::string_view text) const { send("STATUS=" + std::string(text)); }

void ServiceNotifier::stopping(std::string_view status) const {
  send("STOPPING=1\nSTATUS=" + std::string(status));
}

void ServiceNotifier::watchdog() const { send("WATCHDOG=1"); }

bool ServiceNotifier::send(std::string_view message) const {
  if (!enabled()) return false;
  const auto address = unix_address(socket_address_);
  if (!address) return false;
  const base::UniqueDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  // A datagram goes whole or not at all; a full queue at the manager drops it
  // rather than holding the caller, which may be the tick thread.
  const ssize_t sent =
      ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&address->first), address->second);
  // A failed sendto returns -1, which matches no message size.
  return sent == static_cast<ssize_t>(message.size());
}

std::optional<std::chrono::microseconds> ServiceNotifier::keep_alive_interval() const {
  const std::optional<std::chrono::microseconds> interval = watchdog_interval();
  if (!interval) return std::nullopt;
  // For example, 30 s gives 10 s, while 2 ms gives 666 us, which is raised to 1 ms.
  return std::clamp<std::chrono::microseconds>(*interval / 3, kShortestKeepAlive,
                                               kLongestKeepAlive);
}

}  // namespace metering_heartbeat::service
