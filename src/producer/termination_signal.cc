/*
 * Turns asynchronous signals into a readable pipe that ordinary code can poll. Waiting and testing
 * leave the bytes unread, so a caught signal stays visible to every later call until install()
 * drains the pipe. install() must come first: poll ignores a descriptor of -1, so an earlier
 * await() would block for good.
 */
#include "producer/termination_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/system_call.h"
#include "base/termination_signals.h"

namespace metering_heartbeat::producer {
namespace {

// Both ends are non-blocking: a full pipe already says "received", and
// draining stops at the first empty read.
int pipe_read_end = -1;
volatile sig_atomic_t pipe_write_end = -1;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void make_pipe_once() {
  static std::once_flag made;
  // If pipe2 fails, the exception leaves the flag unset, and a later install() tries again.
  std::call_once(made, [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw_errno("pipe2");
    pipe_read_end = ends[0];
    pipe_write_end = ends[1];
  });
}

void drain_pipe() {
  char bytes[64];
  for (;;) {
    ssize_t got =
        base::retry_on_interrupt([&] { return ::read(pipe_read_end, bytes, sizeof bytes); });
    if (got > 0) continue;
    // EAGAIN means the pipe is empty, the normal end of draining.
    if (got < 0 && errno != EAGAIN) throw_errno("read of the termination pipe");
    return;
  }
}

// Polls the pipe for `timeout_ms` (-1: without limit); true when readable.
bool poll_pipe(int timeout_ms) {
  pollfd readable{pipe_read_end, POLLIN, 0};
  int ready = base::retry_on_interrupt([&] { return ::poll(&readable, 1, timeout_ms); });
  if (ready < 0) throw_errno("poll of the termination pipe");
  return ready > 0;
}

void install_handler(int signum) {
  struct sigaction action = {};
  action.sa_sigaction = termination_handler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(signum, &action, nullptr) != 0) throw_errno("sigaction");
}

}  // namespace

extern "C" void termination_handler(int, siginfo_t*, void*) {
  // The signal may interrupt code about to read errno, which a failing write would change.
  int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(pipe_write_end, &byte, 1);
  errno = saved_errno;
}

void TerminationSignal::install() {
  // The pipe must exist before a handler can write to it, and draining before the handlers are
  // installed keeps a signal caught by a new handler from being discarded.
  make_pipe_once();
  drain_pipe();
  for (const int signum : base::kTerminationSignals) {
    if (!base::left_ignored(signum)) install_handler(signum);
  }
}

bool TerminationSignal::received() { return poll_pipe(0); }

void TerminationSignal::await() { poll_pipe(-1); }

}  // namespace metering_heartbeat::producer
