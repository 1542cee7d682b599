#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace metering_heartbeat::testsupport {

// The program under test: $METERING_HEARTBEAT_PROGRAM when set (the portable
// build, say, which `make test` runs the end-to-end tests against too), else
// the one this build made.
std::string program_path();

// How a process ended: its exit status, or the signal that ended it.
struct ProcessEnd {
  bool exited = false;
  int status = 0;  // exit status when `exited`, else the signal's number

  static ProcessEnd exit_status(int status) { return {true, status}; }
  static ProcessEnd signal(int signum) { return {false, signum}; }
  bool operator==(const ProcessEnd&) const = default;
};
std::string describe(const ProcessEnd& end);

// What one of the program's standard output and error is.
enum class Stream {
  kCaptured,    // a pipe, read into memory as it comes
  kStalled,     // a pipe of one page, read only after resume() or once the process has ended
  kClosedPipe,  // a pipe whose reading end is closed before the start
  kClosed,      // no open descriptor at all
  kFullPipe,    // as kStalled, but its page already filled before the start
  kDeviceFull,  // /dev/full: every write fails with ENOSPC
};

// The surroundings a program is started in.
struct Launch {
  Stream standard_output = Stream::kCaptured;
  Stream standard_error = Stream::kCaptured;
  bool close_standard_input = false;
  std::optional<uint64_t> file_size_limit = std::nullopt;  // RLIMIT_FSIZE in bytes; none: inherited
};

// A program started as a separate process with posix_spawn, with SIGINT,
// SIGTERM, SIGHUP and SIGPIPE at their default effect and nothing blocked,
// its standard output and standard error read into memory as they come.
class ProgramRun {
 public:
  // Starts `program` with `arguments` in `working_directory`. Throws
  // std::system_error when it cannot be started.
  ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& working_directory, const Launch& launch = {});
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  // Kills a process that is still running and reaps it.
  ~ProgramRun();

  void send_signal(int signum);
  pid_t pid() const { return pid_; }

  // Starts reading the outputs that are kStalled, as they come.
  void resume();

  // Waits until `condition` holds for the standard error read so far, at
  // most `timeout`; returns whether it came.
  bool await_stderr(const std::function<bool(const std::string&)>& condition,
                    std::chrono::milliseconds timeout);
  // The same for the standard output read so far.
  bool await_stdout(const std::function<bool(const std::string&)>& condition,
                    std::chrono::milliseconds timeout);

  // Waits at most `timeout` for the process to end and its outputs to close.
  std::optional<ProcessEnd> await_end(std::chrono::milliseconds timeout);

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  void read_outputs();
  bool is_read(int output) const;
  void read_some(int output);

  pid_t pid_ = -1;
  int pid_descriptor_ = -1;
  int outputs_[2] = {-1, -1};  // reading ends of standard output and error, or -1
  Stream kinds_[2] = {Stream::kCaptured, Stream::kCaptured};
  int wake_[2] = {-1, -1};  // a byte written here makes the reader look at resumed_ again
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  std::optional<ProcessEnd> end_;
  bool resumed_ = false;
  std::thread reader_;
};

}  // namespace metering_heartbeat::testsupport
