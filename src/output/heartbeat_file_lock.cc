/*
 * Takes and queries an open file description lock on the lock file beside a heartbeat file. The
 * constructor opens that file, asks for a write lock without waiting and, when refused, looks up
 * the holders by device and inode for its message. The descriptor kept in the object carries the
 * lock, while the static query uses a short-lived one of its own.
 */
#include "output/heartbeat_file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/system_call.h"
#include "output/heartbeat_file_error.h"
#include "output/lock_holders.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::output {
namespace {

// The whole file, so that any lock on any part of it conflicts.
struct flock whole_file_lock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so an empty lock file can be
  // locked too.
  lock.l_len = 0;
  lock.l_pid = 0;  // F_OFD_* require it
  return lock;
}

// Supplies subject and verb of the caller's sentence, such as "processes 12, 40 hold"; a failed
// fstat reads like an empty list.
std::string holders_text(int descriptor) {
  struct stat status = {};
  std::vector<pid_t> holders;
  if (::fstat(descriptor, &status) == 0) {
    holders = processes_holding_lock(static_cast<uint64_t>(status.st_dev),
                                     static_cast<uint64_t>(status.st_ino));
  }
  if (holders.empty()) {
    return "a process that cannot be seen from here (in another PID namespace, or of another "
           "user) holds";
  }
  std::string text = holders.size() == 1 ? "process " : "processes ";
  for (size_t at = 0; at < holders.size(); ++at) {
    if (at > 0) text += ", ";
    text += std::to_string(holders[at]);
  }
  return text + (holders.size() == 1 ? " holds" : " hold");
}

}  // namespace

HeartbeatFileLock::HeartbeatFileLock(const HeartbeatLocation& location) {
  const std::string shown = text::escaped_controls(location.file);
  // The kernel grants a write lock only on a writable descriptor, hence O_RDWR; O_CLOEXEC keeps a
  // program started from here from inheriting the lock.
  descriptor_.reset(base::retry_on_interrupt([&] {
    return ::open(location.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  }));
  if (!descriptor_.valid()) {
    throw HeartbeatFileError("Cannot lock the heartbeat file " + shown + " (its lock file " +
                             text::escaped_controls(location.lock) + "): " + std::strerror(errno));
  }
  struct flock lock = whole_file_lock(F_WRLCK);
  if (::fcntl(descriptor_.get(), F_OFD_SETLK, &lock) == 0) return;
  const int error = errno;
  // Either code means a conflicting lock; any other is a failure of the call itself.
  if (error != EAGAIN && error != EACCES) {
    throw HeartbeatFileError("Cannot lock the heartbeat file " + shown + " (its lock file " +
                             text::escaped_controls(location.lock) + "): " + std::strerror(error));
  }
  throw HeartbeatFileError("Another program writes the heartbeat file " + shown + ": " +
                           holders_text(descriptor_.get()) + " its lock file " +
                           text::escaped_controls(location.lock) +
                           ", and a heartbeat file has one writer");
}

int HeartbeatFileLock::is_held(const char* lock_path, bool* held) {
  const int descriptor = base::retry_on_interrupt(
      [&] { return ::open(lock_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (descriptor < 0) return errno;
  // A write lock asked for conflicts with every lock held: the answer is
  // another type than F_UNLCK whenever anything holds the file.
  struct flock lock = whole_file_lock(F_WRLCK);
  const int asked = ::fcntl(descriptor, F_OFD_GETLK, &lock);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(descriptor);
  if (asked != 0) return error;
  *held = lock.l_type != F_UNLCK;
  return 0;
}

}  // namespace metering_heartbeat::output
