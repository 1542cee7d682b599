#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/system_call.h"

extern char** environ;

namespace metering_heartbeat::testsupport {
namespace {

[[noreturn]] void throw_error(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Spawn attributes and file actions, released however the start ends.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;

  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

ProcessEnd end_from_wait_status(int status) {
  if (WIFEXITED(status)) return ProcessEnd::exit_status(WEXITSTATUS(status));
  return ProcessEnd::signal(WTERMSIG(status));
}

// Sets RLIMIT_FSIZE of this process for the life of the object, so that a
// child started meanwhile inherits it; nothing when no limit is asked for.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::optional<uint64_t> bytes) {
    if (!bytes) return;
    if (::getrlimit(RLIMIT_FSIZE, &original_) != 0) throw_error(errno, "getrlimit");
    rlimit limit = original_;
    limit.rlim_cur = *bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw_error(errno, "setrlimit");
    set_ = true;
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &original_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit original_{};
  bool set_ = false;
};

// Makes the child's descriptor `target` what `kind` asks for. Returns the
// reading end that the parent keeps (or -1) and sets `*child_end` to the
// writing end that the parent must close once the child is started (or -1).
int prepare_output(Stream kind, int target, posix_spawn_file_actions_t* actions, int* child_end) {
  *child_end = -1;
  if (kind == Stream::kClosed) {
    posix_spawn_file_actions_addclose(actions, target);
    return -1;
  }
  if (kind == Stream::kDeviceFull) {
    posix_spawn_file_actions_addopen(actions, target, "/dev/full", O_WRONLY, 0);
    return -1;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_error(errno, "pipe2");
  // One page fills after a few lines, so that a stall comes at once.
  if (kind == Stream::kStalled || kind == Stream::kFullPipe) {
    const int page = ::fcntl(ends[0], F_SETPIPE_SZ, 4096);
    if (page < 0) throw_error(errno, "F_SETPIPE_SZ");
    if (kind == Stream::kFullPipe) {
      const std::string filler(static_cast<size_t>(page), '.');
      if (::write(ends[1], filler.data(), filler.size()) != page) throw_error(errno, "write");
    }
  }
  posix_spawn_file_actions_adddup2(actions, ends[1], target);
  *child_end = ends[1];
  if (kind == Stream::kClosedPipe) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

}  // namespace

std::string program_path() {
  const char* chosen = std::getenv("METERING_HEARTBEAT_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : METERING_HEARTBEAT_BINARY;
}

std::string describe(const ProcessEnd& end) {
  if (end.exited) return "exit status " + std::to_string(end.status);
  return std::string("signal ") + strsignal(end.status);
}

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& working_directory, const Launch& launch)
    : kinds_{launch.standard_output, launch.standard_error} {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw_error(errno, "pipe2");
  SpawnSetup setup;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  for (int signum : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&signals, signum);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (launch.close_standard_input) posix_spawn_file_actions_addclose(&setup.actions, STDIN_FILENO);
  int child_ends[2];
  outputs_[0] = prepare_output(kinds_[0], STDOUT_FILENO, &setup.actions, &child_ends[0]);
  outputs_[1] = prepare_output(kinds_[1], STDERR_FILENO, &setup.actions, &child_ends[1]);
  posix_spawn_file_actions_addchdir_np(&setup.actions, working_directory.c_str());

  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int error = 0;
  {
    FileSizeLimit limit(launch.file_size_limit);
    error = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                          environ);
  }
  for (int end : child_ends) {
    if (end >= 0) ::close(end);
  }
  // A descriptor that becomes readable when the process ends (pidfd_open(2)).
  if (error == 0) pid_descriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (error != 0 || pid_descriptor_ < 0) {
    if (error == 0) {
      error = errno;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int output : outputs_) {
      if (output >= 0) ::close(output);
    }
    ::close(wake_[0]);
    ::close(wake_[1]);
    throw_error(error, "posix_spawn " + program);
  }
  reader_ = std::thread([this] { read_outputs(); });
}

ProgramRun::~ProgramRun() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!end_) ::kill(pid_, SIGKILL);
  }
  reader_.join();
  ::close(pid_descriptor_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ProgramRun::send_signal(int signum) { ::kill(pid_, signum); }

void ProgramRun::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_ = true;
  }
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_[1], &byte, 1);
}

bool ProgramRun::is_read(int output) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kinds_[output] == Stream::kCaptured || resumed_;
}

// Reads what is there of `output` once; closes it at its end.
void ProgramRun::read_some(int output) {
  char buffer[4096];
  ssize_t got = metering_heartbeat::base::retry_on_interrupt(
      [&] { return ::read(outputs_[output], buffer, sizeof buffer); });
  if (got <= 0) {
    ::close(outputs_[output]);
    outputs_[output] = -1;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  (output == 0 ? stdout_ : stderr_).append(buffer, static_cast<size_t>(got));
  changed_.notify_all();
}

// Reads the outputs that are read as they come until the process ends, then
// everything left in every pipe, then reaps the process.
void ProgramRun::read_outputs() {
  for (bool running = true; running;) {
    std::vector<pollfd> polled{{pid_descriptor_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    std::vector<int> read_now;
    for (int output = 0; output < 2; ++output) {
      if (outputs_[output] < 0 || !is_read(output)) continue;
      polled.push_back({outputs_[output], POLLIN, 0});
      read_now.push_back(output);
    }
    if (metering_heartbeat::base::retry_on_interrupt(
            [&] { return ::poll(polled.data(), polled.size(), -1); }) < 0) {
      break;
    }
    char byte;
    if (polled[1].revents != 0) [[maybe_unused]]
      ssize_t ignored = ::read(wake_[0], &byte, 1);
    for (size_t i = 0; i < read_now.size(); ++i) {
      if (polled[i + 2].revents != 0) read_some(read_now[i]);
    }
    running = polled[0].revents == 0;
  }
  // The process has ended, so every pipe holds all it will ever hold.
  for (int output = 0; output < 2; ++output) {
    while (outputs_[output] >= 0) read_some(output);
  }
  // Reaped under the lock, so that the pid stays valid for kill() until
  // end_ is set.
  std::lock_guard<std::mutex> lock(mutex_);
  int status = 0;
  metering_heartbeat::base::retry_on_interrupt([&] { return ::waitpid(pid_, &status, 0); });
  end_ = end_from_wait_status(status);
  changed_.notify_all();
}

bool ProgramRun::await_stderr(const std::function<bool(const std::string&)>& condition,
                              std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(stderr_); });
}

bool ProgramRun::await_stdout(const std::function<bool(const std::string&)>& condition,
                              std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(stdout_); });
}

std::optional<ProcessEnd> ProgramRun::await_end(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return end_.has_value(); });
  return end_;
}

std::string ProgramRun::stdout_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

std::string ProgramRun::stderr_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

}  // namespace metering_heartbeat::testsupport
