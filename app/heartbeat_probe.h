#pragma once

#include <optional>
#include <string>

namespace metering_heartbeat::app {

// Whether the heartbeat is alive, as a liveness probe or a monitoring check
// asks it: did the last event reach the heartbeat file in time? It reads the
// configuration's `Path` and `Period` and looks at the heartbeat file's size
// and modification time, which is when its last line was written. It never
// opens the heartbeat file, writes nothing, asks no metadata service and
// starts no heartbeat.
class HeartbeatProbe {
 public:
  // What a late event may lag behind its period before the heartbeat counts
  // as stopped: the time a loaded machine may hold up a tick and its write.
  static constexpr double MARGIN_SEC = 10;

  struct Answer {
    bool alive = false;
    std::string text;  // one line: what was found, or why it is not alive
  };

  // What the probe found of the heartbeat file.
  struct FileState {
    bool regular = true;  // false: a FIFO, a folder, ...
    long long size = 0;
    double modified_sec = 0;  // since the Unix epoch
  };

  // Reads `config_path` once (a missing file is not waited for: "<path> not
  // found") and judges the heartbeat file it names at this moment. Throws the
  // StartupError of a faulty configuration.
  static Answer check(const std::string& config_path);

  // The judgement alone: `file` is nothing when the heartbeat file cannot be
  // looked at (`error` says why), `now_sec` the wall-clock time. Alive when
  // the file holds a line written at most `period` + MARGIN_SEC seconds ago;
  // a period that makes no period (below the shortest, infinite) ticks no more after
  // the first event, so a file holding a line is all it can show.
  static Answer judge(const std::string& heartbeat_path, double period,
                      const std::optional<FileState>& file, const std::string& error,
                      double now_sec);
};

}  // namespace metering_heartbeat::app
