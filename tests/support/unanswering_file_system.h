#pragma once

#include <string>

namespace metering_heartbeat::testsupport {

// A FUSE file system mounted at a folder whose server never answers: the
// kernel's first request (INIT) is never read, so every look at the folder
// or below it (a lookup, a stat) waits in the kernel until the process is
// killed, as on a hard mount whose server stopped answering. Needs /dev/fuse
// and the right to mount (root of the private mount namespace). The
// destructor detaches the mount and closes the device, which fails the
// waiting requests.
class UnansweringFileSystem {
 public:
  // Whether this machine has /dev/fuse at all.
  static bool available();

  // Mounts it at the existing empty folder `mount_point`. Throws
  // std::system_error when it cannot.
  explicit UnansweringFileSystem(const std::string& mount_point);
  UnansweringFileSystem(const UnansweringFileSystem&) = delete;
  UnansweringFileSystem& operator=(const UnansweringFileSystem&) = delete;
  ~UnansweringFileSystem();

 private:
  std::string mount_point_;
  int device_ = -1;
};

}  // namespace metering_heartbeat::testsupport
