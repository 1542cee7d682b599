/*
 * Binds a UDP socket that is never read, then mounts a resolv.conf naming it, so lookups wait
 * until they time out. The destructor detaches the mount before it closes the socket.
 */
#include "support/silent_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace metering_heartbeat::testsupport {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SilentNameServer::SilentNameServer() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  check(socket_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // A nameserver line carries no port, so the resolver goes to the standard one, 53.
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
        "bind 127.0.0.1:53");
  char path[] = "/tmp/metering-heartbeat-resolv-XXXXXX";
  int descriptor = ::mkstemp(path);
  check(descriptor >= 0, "mkstemp");
  ::close(descriptor);
  // The temporary stream closes at the end of this statement, so the text is in the file before it
  // is mounted.
  std::ofstream(path) << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
  // The mount keeps the file alive after its name is unlinked.
  const bool mounted = ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  check(mounted, "bind-mount /etc/resolv.conf");
}

SilentNameServer::~SilentNameServer() {
  ::umount2("/etc/resolv.conf", MNT_DETACH);
  ::close(socket_);
}

}  // namespace metering_heartbeat::testsupport
