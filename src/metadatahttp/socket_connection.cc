/*
 * Runs a TCP exchange on a non-blocking socket: a call that cannot go on returns at once, and the
 * waiting happens in ppoll for as long as the deadline grants. Opening walks the addresses in
 * order and keeps the first that connects. Sending and receiving try the system call first and
 * poll only when it would block. A wait that ends without readiness becomes a fault that depends
 * on the phase under way.
 */
#include "metadatahttp/socket_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "base/system_call.h"
#include "metadatahttp/transport_fault.h"

namespace metering_heartbeat::metadatahttp {
namespace {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Accepts numeric text only, since inet_pton looks up no names; anything else gives nothing, and
// open() skips it. Both pointers view the same storage, of which the family that parsed fills its
// own layout.
std::optional<SocketAddress> socket_address(const std::string& address, int port) {
  SocketAddress result;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
    result.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    result.length = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  return result;
}

// True when `events` are ready on `descriptor` within the next wait the
// deadline allows; false when that wait ends first.
bool wait_for(int descriptor, short events, const RequestDeadline& deadline) {
  pollfd watched{descriptor, events, 0};
  while (true) {
    // Asked for anew after each signal, so that interruptions cannot carry the wait past the end
    // of the whole request.
    auto wait = deadline.next_wait();
    // Splits microseconds into seconds and nanoseconds: 2500000 becomes 2 s and 500000000 ns.
    timespec limit{static_cast<time_t>(wait.count() / 1000000),
                   static_cast<long>(wait.count() % 1000000 * 1000)};
    int ready = ::ppoll(&watched, 1, &limit, nullptr);
    // ppoll also reports errors and hang-ups here, unasked. The caller learns of them from its
    // next call on the socket.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The outcome of connecting to one address: connected, refused or
// unreachable (`error` telling which), or not answered within the wait.
enum class Attempt { kConnected, kFailed, kTimedOut };

Attempt connect_one(int descriptor, const SocketAddress& address, const RequestDeadline& deadline,
                    int& error) {
  const auto* target = reinterpret_cast<const sockaddr*>(&address.storage);
  if (::connect(descriptor, target, address.length) == 0) return Attempt::kConnected;
  error = errno;
  // An interrupted connect goes on in the background just like one in progress, so both are waited
  // for instead of calling connect again.
  if (error != EINPROGRESS && error != EINTR) return Attempt::kFailed;
  if (!wait_for(descriptor, POLLOUT, deadline)) return Attempt::kTimedOut;
  socklen_t length = sizeof error;
  // Being writable shows only that the attempt has ended. SO_ERROR tells how, and replaces the
  // EINPROGRESS still held in error; zero means connected.
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error == 0 ? Attempt::kConnected : Attempt::kFailed;
}

// "Connection refused" as "refused", the way the failure names it.
std::string connection_error_text(int error) {
  if (error == ECONNREFUSED) return "refused";
  std::string text = std::strerror(error);
  // std::tolower is undefined for negative values, hence the cast to unsigned char first.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string milliseconds_text(std::chrono::microseconds duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         " ms";
}

}  // namespace

SocketConnection SocketConnection::open(const std::vector<std::string>& addresses, int port,
                                        const RequestDeadline& deadline) {
  // Stands when the list is empty or no address in it could be tried.
  TransportFault fault = TransportFault::kUnreachable;
  int error = 0;
  for (const std::string& text : addresses) {
    if (deadline.passed()) throw TransportError(TransportFault::kConnectTimeout);
    std::optional<SocketAddress> address = socket_address(text, port);
    // Skipping an address leaves the fault and error of an earlier attempt in place.
    if (!address) continue;
    base::UniqueDescriptor socket(
        ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) continue;
    Attempt attempt = connect_one(socket.get(), *address, deadline, error);
    if (attempt == Attempt::kConnected) return SocketConnection(std::move(socket));
    // The last attempt decides: a timeout followed by a refusal is reported as unreachable.
    fault = attempt == Attempt::kTimedOut ? TransportFault::kConnectTimeout
                                          : TransportFault::kUnreachable;
  }
  // After a timeout error still holds the code of the pending connect, which explains nothing, so
  // the text goes with kUnreachable alone.
  if (fault == TransportFault::kUnreachable && error != 0) {
    throw TransportError(fault, connection_error_text(error));
  }
  throw TransportError(fault);
}

void SocketConnection::send_all(std::string_view bytes, const RequestDeadline& deadline) {
  while (!bytes.empty()) {
    ssize_t sent = base::retry_on_interrupt(
        [&] { return ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (sent > 0) {
      // The kernel may take only a part: if 150 of 200 bytes went, the next turn offers the other
      // 50.
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(socket_.get(), POLLOUT, deadline)) {
        throw TransportError(TransportFault::kNotSent);
      }
    } else {
      throw TransportError(TransportFault::kNotSent);
    }
  }
}

size_t SocketConnection::receive(std::span<char> room, const RequestDeadline& deadline) {
  while (true) {
    // Checked on every turn, before reading, so that a service whose data is always ready, and
    // which thus never causes a wait, still meets the whole limit.
    if (deadline.passed()) throw TransportError(TransportFault::kOverTime);
    ssize_t received = base::retry_on_interrupt(
        [&] { return ::recv(socket_.get(), room.data(), room.size(), 0); });
    // Zero is the end of the stream. An empty room would give zero as well, so callers must offer
    // at least one byte.
    if (received >= 0) return static_cast<size_t>(received);
    if (errno == ECONNRESET) {
      throw TransportError(TransportFault::kNoCompleteAnswer, "the connection was reset");
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw TransportError(TransportFault::kNoCompleteAnswer,
                           std::string("receiving failed (") + std::strerror(errno) + ")");
    }
    // Taken before waiting, for the message: afterwards the deadline could grant less than was
    // really waited.
    const std::chrono::microseconds wait = deadline.next_wait();
    if (!wait_for(socket_.get(), POLLIN, deadline)) {
      // Tells the two limits apart. With 300 ms left and a wait limit of 1 s, the wait ends
      // because the whole is used up, not because the service was silent for a full wait.
      if (deadline.passed()) throw TransportError(TransportFault::kOverTime);
      throw TransportError(TransportFault::kNoCompleteAnswer,
                           "nothing arrived for " + milliseconds_text(wait));
    }
  }
}

}  // namespace metering_heartbeat::metadatahttp
