#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/system_call.h"

extern char** environ;

namespace testsupport {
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

}  // namespace

std::string describe(const ProcessEnd& end) {
  if (end.exited) return "exit status " + std::to_string(end.status);
  return std::string("signal ") + strsignal(end.status);
}

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& working_directory) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw_error(errno, "pipe2");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw_error(errno, "pipe2");

  SpawnSetup setup;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&setup.actions, working_directory.c_str());

  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int error = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                            environ);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (error != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw_error(error, "posix_spawn " + program);
  }
  reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { read_outputs(out, err); });
}

ProgramRun::~ProgramRun() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!end_) ::kill(pid_, SIGKILL);
  }
  reader_.join();
}

void ProgramRun::send_signal(int signum) { ::kill(pid_, signum); }

// Reads both outputs until both close, then reaps the process.
void ProgramRun::read_outputs(int stdout_descriptor, int stderr_descriptor) {
  pollfd outputs[2] = {{stdout_descriptor, POLLIN, 0}, {stderr_descriptor, POLLIN, 0}};
  std::string* texts[2] = {&stdout_, &stderr_};
  int open_outputs = 2;
  char buffer[4096];
  while (open_outputs > 0) {
    if (heartbeat::retry_on_interrupt([&] { return ::poll(outputs, 2, -1); }) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (outputs[i].fd < 0 || outputs[i].revents == 0) continue;
      ssize_t got = heartbeat::retry_on_interrupt(
          [&] { return ::read(outputs[i].fd, buffer, sizeof buffer); });
      if (got <= 0) {
        ::close(outputs[i].fd);
        outputs[i].fd = -1;
        --open_outputs;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      texts[i]->append(buffer, static_cast<size_t>(got));
      changed_.notify_all();
    }
  }
  // Waits without reaping, so that the pid stays valid for kill() until
  // end_ is set under the lock.
  siginfo_t info{};
  heartbeat::retry_on_interrupt(
      [&] { return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT); });
  std::lock_guard<std::mutex> lock(mutex_);
  int status = 0;
  heartbeat::retry_on_interrupt([&] { return ::waitpid(pid_, &status, 0); });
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

}  // namespace testsupport
