/*
 * Mounts a FUSE file system by hand, acting as its server only in that it holds the device open
 * and never reads from it.
 */
#include "support/unanswering_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace metering_heartbeat::testsupport {

// Tests existence only; opening the device or mounting can still fail in the constructor.
bool UnansweringFileSystem::available() { return ::access("/dev/fuse", F_OK) == 0; }

UnansweringFileSystem::UnansweringFileSystem(const std::string& mount_point)
    : mount_point_(mount_point) {
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) throw std::system_error(errno, std::system_category(), "open /dev/fuse");
  // The root mode is octal: 40000 is the file type bit of a directory.
  const std::string options =
      "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("unanswering", mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(device_);
    throw std::system_error(error, std::system_category(), "mount fuse at " + mount_point);
  }
}

UnansweringFileSystem::~UnansweringFileSystem() {
  ::umount2(mount_point_.c_str(), MNT_DETACH);
  ::close(device_);
}

}  // namespace metering_heartbeat::testsupport
