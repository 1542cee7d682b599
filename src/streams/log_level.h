#pragma once

namespace metering_heartbeat::streams {

// The levels of diagnostic messages; the channel shows INFO and above.
enum class Level { kDebug, kInfo, kWarning, kError };

}  // namespace metering_heartbeat::streams
