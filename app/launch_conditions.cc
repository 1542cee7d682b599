#include "app/launch_conditions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/system_call.h"
#include "base/termination_signals.h"

namespace metering_heartbeat::app {
namespace {

bool is_closed(int descriptor) { return ::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF; }

// Async-signal-safe throughout. SA_RESETHAND has put the default action back
// and SA_NODEFER left the signal unblocked, so raising it again ends the
// process by the signal before raise() returns, unless the kernel drops it
// (PID 1 of a PID namespace); then the exit status says which signal came.
extern "C" void end_at_once(int signum) {
  ::raise(signum);
  ::_exit(128 + signum);
}

void end_at_once_on(int signum) {
  struct sigaction action = {};
  action.sa_handler = end_at_once;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(signum, &action, nullptr);
}

}  // namespace

// open(2) takes the lowest free descriptor, so going up from 0 each one that
// is closed is the one /dev/null lands on.
bool LaunchConditions::open_closed_standard_descriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (!is_closed(descriptor)) continue;
    const int opened = base::retry_on_interrupt([] { return ::open("/dev/null", O_RDWR); });
    if (opened != descriptor) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

void LaunchConditions::ignore_write_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

// As producer::TerminationSignal does later.
void LaunchConditions::end_at_once_on_termination_signals() {
  for (const int signum : base::kTerminationSignals) {
    if (!base::left_ignored(signum)) end_at_once_on(signum);
  }
}

void LaunchConditions::end_by_default_on_termination_signals() {
  for (const int signum : base::kTerminationSignals) {
    if (!base::left_ignored(signum)) ::signal(signum, SIG_DFL);
  }
}

}  // namespace metering_heartbeat::app
