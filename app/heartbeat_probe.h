#pragma once

#include <optional>
#include <string>

#include "app/probe_slack.h"

namespace metering_heartbeat::app {

// Whether the heartbeat is alive, as a liveness probe or a monitoring check
// asks it: does a program still write the heartbeat file, and did its last
// event reach the file in time? It reads the configuration's `Path` and
// `Period`, resolves `Path` as the writer does, asks whether the file's lock
// is held (the kernel lets it go when the writer ends, however it ends) and
// looks at the file's size and modification time, which is when its last
// line was written. It never opens the heartbeat file nor takes its lock,
// writes nothing, asks no metadata service and starts no heartbeat.
class HeartbeatProbe {
 public:
  // What a late event may lag behind its period before the heartbeat counts
  // as stopped (app/probe_slack.h).
  static constexpr double MARGIN_SEC = kProbeSlackSec;
  // How long the file system may take to answer: a probe answers within a
  // few seconds whatever it does, below the time a probe is given (5 s in
  // the Kubernetes manifest).
  static constexpr int FILE_SYSTEM_BOUND_SEC = 3;

  struct Answer {
    bool alive = false;
    std::string text;  // one line: what was found, or why it is not alive
  };

  // What the probe found of the heartbeat file.
  struct FileState {
    bool regular = true;  // false: a FIFO, a folder, ...
    long long size = 0;
    double modified_sec = 0;  // since the Unix epoch
    bool locked = true;       // a program holds the file's lock: it writes the file
    bool directory = false;
  };

  // Reads `config_path` once (ConfigurationCheck::read_once) and judges the
  // heartbeat file it names at this moment. Child processes read the
  // configuration through first and look at the heartbeat file and its lock,
  // all of it given FILE_SYSTEM_BOUND_SEC: a file system that does
  // not answer in time makes the answer "not alive". Throws the StartupError
  // of a faulty configuration or `Path`.
  static Answer check(const std::string& config_path);

  // The judgement alone: `file` is nothing when the heartbeat file cannot be
  // looked at (`error` says why), `now_sec` the wall-clock time. Alive when
  // a program holds the file's lock and the file holds a line written at most
  // `period` + MARGIN_SEC seconds ago;
  // a period that makes no period (below the shortest, infinite) ticks no more after
  // the first event, so a file holding a line is all it can show.
  static Answer judge(const std::string& heartbeat_path, double period,
                      const std::optional<FileState>& file, const std::string& error,
                      double now_sec);
};

}  // namespace metering_heartbeat::app
