/*
 * Resolves host names to numeric addresses through the system resolver. That call has no time
 * limit of its own to set here, so resolve_within runs it on a detached thread and waits on a
 * shared PendingResolution. own_host_ipv4 calls first_address directly on the calling thread.
 */
#include "instancemetadata/host_resolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "instancemetadata/metadata_failures.h"

namespace instancemetadata {
namespace {

// The first address of `host` in `family` as numeric text, or nothing.
std::optional<std::string> first_address(const std::string& host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  // One socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  char text[NI_MAXHOST];
  // NI_NUMERICHOST formats the address without a reverse lookup.
  int status = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                             NI_NUMERICHOST);
  ::freeaddrinfo(found);
  if (status != 0) return std::nullopt;
  return std::string(text);
}

bool is_numeric_address(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Shared by the waiting caller and the resolver thread, which may outlive the wait.
struct PendingResolution {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::string> address;
};

}  // namespace

std::string HostResolution::resolve_within(const std::string& host,
                                           std::chrono::microseconds limit) {
  if (is_numeric_address(host)) return host;
  auto pending = std::make_shared<PendingResolution>();
  // Captures by value, so the thread still owns valid state when the caller has timed out and
  // gone.
  std::thread([pending, host] {
    // Resolved before taking the lock: the waiter must reacquire the mutex to return from a
    // time-out, and would be held up if the lookup ran under it.
    std::optional<std::string> address = first_address(host, AF_UNSPEC);
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->address = std::move(address);
    pending->done = true;
    pending->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(pending->mutex);
  // The predicate covers a thread that finished before the wait began, whose notification would be
  // missed, and spurious wake-ups.
  if (!pending->done_cv.wait_for(lock, limit, [&] { return pending->done; })) {
    throw ConnectionFailure("the host name " + host + " did not resolve in time");
  }
  if (!pending->address) throw ConnectionFailure("the host name " + host + " does not resolve");
  return *pending->address;
}

std::string HostResolution::own_host_ipv4() {
  char name[HOST_NAME_MAX + 1] = {};
  // A truncated name may come without a terminator; the zeroed last byte, kept out of the size
  // passed, supplies it.
  if (::gethostname(name, sizeof name - 1) != 0) {
    throw ExtractionFailure("the machine's host name cannot be read");
  }
  std::optional<std::string> address = first_address(name, AF_INET);
  if (!address) {
    throw ExtractionFailure("the machine's host name " + std::string(name) +
                            " does not resolve to an IPv4 address");
  }
  return *address;
}

}  // namespace instancemetadata
