#include "base/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/system_call.h"
#include "base/unique_descriptor.h"

namespace metering_heartbeat::base {
namespace {

std::system_error last_system_error(const char* what) {
  return std::system_error(errno, std::system_category(), what);
}

// In the child: only system calls. A parent that ended before the death
// signal was asked for leaves the child reparented, and it ends at once.
[[noreturn]] void be_the_child(pid_t parent, int null_device, int answer_pipe,
                               void (*call)(const void*, void*), const void* context, void* answer,
                               size_t size) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    ::dup2(null_device, standard);
  }
  call(context, answer);
  const ssize_t written = retry_on_interrupt([&] { return ::write(answer_pipe, answer, size); });
  ::_exit(written == static_cast<ssize_t>(size) ? 0 : 1);
}

// Whether `size` bytes came before the deadline.
bool read_answer(int answer_pipe, void* answer, size_t size,
                 std::chrono::steady_clock::time_point deadline) {
  auto* bytes = static_cast<char*>(answer);
  size_t got = 0;
  while (got < size) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable = {answer_pipe, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t count =
        retry_on_interrupt([&] { return ::read(answer_pipe, bytes + got, size - got); });
    if (count <= 0) return false;  // the child ended without its answer
    got += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

bool BoundedChild::run_bytes(std::chrono::milliseconds bound, Call call, const void* context,
                             void* answer, size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const UniqueDescriptor null_device(
      retry_on_interrupt([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }));
  if (!null_device.valid()) throw last_system_error("open /dev/null");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw last_system_error("pipe2");
  UniqueDescriptor reading(ends[0]);
  UniqueDescriptor writing(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) throw last_system_error("fork");
  if (child == 0)
    be_the_child(parent, null_device.get(), writing.get(), call, context, answer, size);
  writing.reset();
  const bool answered = read_answer(reading.get(), answer, size, deadline);
  if (answered) {
    retry_on_interrupt([&] { return ::waitpid(child, nullptr, 0); });
    return true;
  }
  // A child stuck in the kernel may take a while to go, or never: it is not
  // waited for, and whoever inherits it reaps it.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, WNOHANG);
  return false;
}

}  // namespace metering_heartbeat::base
