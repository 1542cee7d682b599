/*
 * Resolves names through getaddrinfo, which takes no time limit, by running it on a detached
 * thread while the caller waits on a condition for at most its limit. Both sides share one
 * PendingResolution, guarded by its mutex. The outcome has three forms: nothing for a wait that
 * ran out, an empty list for a name that does not resolve, or the addresses. The public methods
 * turn the first two into kUnresolved with different texts.
 */
#include "metadatahttp/host_resolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/monotonic_condition.h"
#include "metadatahttp/transport_fault.h"

namespace metering_heartbeat::metadatahttp {
namespace {

// The addresses of `host` in `family` as numeric text, in the resolver's order.
std::vector<std::string> addresses_of(const std::string& host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST keeps this a plain conversion to text, with no reverse lookup.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
      addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

// The buffer has the size of an IPv6 address, 16 bytes, which also holds the 4 of an IPv4 one.
bool is_numeric_address(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Shared by the waiting caller and the resolver thread, which may outlive the wait.
struct PendingResolution {
  std::mutex mutex;
  base::MonotonicCondition done_cv;
  bool done = false;
  std::vector<std::string> addresses;
};

// The addresses of `host` in `family`, or nothing when the resolver has not
// answered within `limit`.
std::optional<std::vector<std::string>> addresses_within(const std::string& host, int family,
                                                         std::chrono::microseconds limit) {
  auto pending = std::make_shared<PendingResolution>();
  // The thread captures copies: `host` is a reference that may be gone once the caller stops
  // waiting, and its share of `pending` keeps the mutex and the result alive for a late write.
  std::thread([pending, host, family] {
    std::vector<std::string> addresses = addresses_of(host, family);
    // Locked only after the resolver has answered. Held during the lookup, the mutex would keep
    // the caller from returning when its limit passes.
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->addresses = std::move(addresses);
    pending->done = true;
    pending->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(pending->mutex);
  // The predicate covers a thread that finished before the wait began, whose notification nobody
  // heard, as well as spurious wake-ups.
  if (!pending->done_cv.wait_for(lock, limit, [&] { return pending->done; })) return std::nullopt;
  return std::move(pending->addresses);
}

}  // namespace

std::vector<std::string> HostResolution::resolve_within(const std::string& host,
                                                        std::chrono::microseconds limit) {
  // A numeric address needs neither a thread nor the resolver.
  if (is_numeric_address(host)) return {host};
  std::optional<std::vector<std::string>> addresses = addresses_within(host, AF_UNSPEC, limit);
  if (!addresses) {
    throw TransportError(TransportFault::kUnresolved,
                         "the host name " + host + " did not resolve in time");
  }
  if (addresses->empty()) {
    throw TransportError(TransportFault::kUnresolved,
                         "the host name " + host + " does not resolve");
  }
  return std::move(*addresses);
}

std::string HostResolution::own_host_ipv4(std::chrono::microseconds limit) {
  char name[HOST_NAME_MAX + 1] = {};
  // gethostname may leave a cut-off name without a terminator; the last byte of the zeroed array
  // is kept out of its reach and ends the string.
  if (::gethostname(name, sizeof name - 1) != 0) {
    throw TransportError(TransportFault::kUnresolved, "the machine's host name cannot be read");
  }
  std::optional<std::vector<std::string>> addresses = addresses_within(name, AF_INET, limit);
  if (!addresses) {
    throw TransportError(
        TransportFault::kUnresolved,
        "the machine's host name " + std::string(name) + " did not resolve in time");
  }
  if (addresses->empty()) {
    throw TransportError(
        TransportFault::kUnresolved,
        "the machine's host name " + std::string(name) + " does not resolve to an IPv4 address");
  }
  // The list is not empty here, as front() requires.
  return addresses->front();
}

}  // namespace metering_heartbeat::metadatahttp
