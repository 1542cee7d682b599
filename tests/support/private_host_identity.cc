/*
 * Gives the process a private host name and /etc/hosts. The first call unshares the namespaces,
 * stops mount propagation, sets the name and mounts a temporary file; a static flag sends later
 * calls down a short path that reuses this setup.
 */
#include "support/private_host_identity.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace testsupport {
namespace {

void check(int result, const std::string& what) {
  if (result != 0) throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void isolate_host_identity(const std::string& hostname, const std::string& hosts_text) {
  static bool isolated = false;
  if (isolated) {
    // /etc/hosts is already this process's own file: only its content changes.
    check(::sethostname(hostname.c_str(), hostname.size()), "sethostname " + hostname);
    // Opening with trunc keeps the same file under the mount, so no second mount is needed.
    std::ofstream("/etc/hosts", std::ios::trunc) << hosts_text;
    return;
  }
  check(::unshare(CLONE_NEWUTS | CLONE_NEWNS), "unshare");
  // Keeps the bind mount below from propagating back to the parent namespace.
  check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "mount --make-rprivate /");
  check(::sethostname(hostname.c_str(), hostname.size()), "sethostname " + hostname);
  char path[] = "/tmp/metering-heartbeat-hosts-XXXXXX";
  int descriptor = ::mkstemp(path);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
  ::close(descriptor);
  std::ofstream(path) << hosts_text;
  // The file stays reachable through the mount after its /tmp name is unlinked.
  check(::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr), "bind-mount /etc/hosts");
  ::unlink(path);
  // Reached only when no step threw, so a failed first call is repeated in full.
  isolated = true;
}

}  // namespace testsupport
