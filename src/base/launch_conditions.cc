#include "base/launch_conditions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/system_call.h"

namespace metering_heartbeat::base {
namespace {

bool is_closed(int descriptor) { return ::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

// open(2) takes the lowest free descriptor, so going up from 0 each one that
// is closed is the one /dev/null lands on.
bool LaunchConditions::open_closed_standard_descriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (!is_closed(descriptor)) continue;
    const int opened = retry_on_interrupt([] { return ::open("/dev/null", O_RDWR); });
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

}  // namespace metering_heartbeat::base
