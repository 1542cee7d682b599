#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace metering_heartbeat::output {

// The processes that hold an open file description lock on a file, as the
// process asking sees them. The kernel gives no holder for such locks
// (F_OFD_GETLK and /proc/locks say -1), but each holder's /proc/PID/fdinfo
// shows the lock under the descriptor that holds it, with the file's device
// and inode, and PID is the holder's number in the asker's PID namespace.
// Holders in other PID namespaces, or of other users where the asker may not
// look, are not seen; a /proc of another PID namespace names no one.
std::vector<pid_t> processes_holding_lock(uint64_t device, uint64_t inode);

}  // namespace metering_heartbeat::output
