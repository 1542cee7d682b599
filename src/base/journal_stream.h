#pragma once

namespace metering_heartbeat::base {

// Whether `descriptor` is connected to the journal: the service manager
// names the stream it hands a service in $JOURNAL_STREAM as "DEVICE:INODE"
// (both decimal), and the descriptor is that stream when fstat(2) gives the
// same device and inode. A redirection by the service (to a file, a pipe)
// changes the inode, so the variable alone proves nothing. False when
// `journal_stream` is null or malformed.
bool is_journal_stream(int descriptor, const char* journal_stream);

}  // namespace metering_heartbeat::base
