#pragma once

namespace heartbeat {

// The levels of diagnostic messages; the channel shows INFO and above.
enum class Level { kDebug, kInfo, kWarning, kError };

}  // namespace heartbeat
