#pragma once

#include "base/unique_descriptor.h"
#include "output/heartbeat_location.h"

namespace metering_heartbeat::output {

// The lock that makes one program the only writer of a heartbeat file: an
// open file description lock (F_OFD_SETLK) on the lock file beside it, held
// for the writer's whole life. The kernel lets it go when the program ends,
// however it ends, so a held lock means a living writer.
class HeartbeatFileLock {
 public:
  // Creates the lock file when absent (mode 0666 as limited by the umask) and
  // takes its write lock. Throws HeartbeatFileError when the lock file cannot
  // be opened, and when another open file holds the lock: the message names
  // the processes that hold it, where they can be seen from this process.
  explicit HeartbeatFileLock(const HeartbeatLocation& location);

  // Whether some open file holds the lock of `lock_path`, asked on a
  // read-only descriptor, without taking it or creating anything. Returns 0
  // and sets `held`, or the errno of the failed call (ENOENT: no lock file,
  // so no writer ever took it). Only system calls, so that a child process
  // forked from a process with threads may call it.
  static int is_held(const char* lock_path, bool* held);

 private:
  base::UniqueDescriptor descriptor_;
};

}  // namespace metering_heartbeat::output
