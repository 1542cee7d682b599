#pragma once

#include <string>
#include <string_view>

#include "streams/log_level.h"

namespace metering_heartbeat::streams {

// Whether `descriptor` is connected to the journal: the service manager
// names the stream it hands a service in $JOURNAL_STREAM as "DEVICE:INODE"
// (both decimal), and the descriptor is that stream when fstat(2) gives the
// same device and inode. A redirection by the service (to a file, a pipe)
// changes the inode, so the variable alone proves nothing. False when
// `journal_stream` is null or malformed.
bool is_journal_stream(int descriptor, const char* journal_stream);

// `text` as journald reads it from a stream: each line starts with the
// syslog priority of `level` (<3> ERROR, <4> WARNING, <6> INFO and below) and
// ends with a line feed. journald makes one entry of each line, so every line
// of a message that spans several carries the prefix.
std::string journal_lines(Level level, std::string_view text);

}  // namespace metering_heartbeat::streams
