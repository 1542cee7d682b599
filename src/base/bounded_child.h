#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>

namespace metering_heartbeat::base {

// Runs a piece of work in a child process and waits for its answer for a
// bounded time: for system calls that may never return (a file system whose
// server does not answer), which no thread of this process could be taken
// away from, and which a process stuck in the kernel would not let end. The
// child has /dev/null as its standard streams, so that a child left stuck
// holds no pipe of the caller's open, and is killed when the bound passes or
// when this process ends.
class BoundedChild {
 public:
  // The answer of `work()`, or nothing when it did not come within `bound`.
  // `work` runs in a child forked from a process that may have threads, so it
  // may only make system calls (what signal handlers may do): no allocation,
  // no lock. Throws std::system_error when no child can be started.
  template <typename Answer, typename Work>
  static std::optional<Answer> run(std::chrono::milliseconds bound, const Work& work) {
    static_assert(std::is_trivially_copyable_v<Answer>);
    Answer answer{};
    const auto call = [](const void* context, void* out) {
      *static_cast<Answer*>(out) = (*static_cast<const Work*>(context))();
    };
    if (!run_bytes(bound, call, &work, &answer, sizeof answer)) return std::nullopt;
    return answer;
  }

 private:
  using Call = void (*)(const void* context, void* answer);
  static bool run_bytes(std::chrono::milliseconds bound, Call call, const void* context,
                        void* answer, size_t size);
};

}  // namespace metering_heartbeat::base
