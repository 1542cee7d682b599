#pragma once

namespace metering_heartbeat::text {

// The symbolic name of an errno value ("ENOENT" for ENOENT), as glibc's
// strerrorname_np(3) gives it, or nullptr for a value that has none. The
// program runs on C libraries older than that function.
const char* errno_name(int error_number);

}  // namespace metering_heartbeat::text
