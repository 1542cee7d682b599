#pragma once

#include <csignal>

namespace metering_heartbeat::producer {

// Carries the termination signals (base/termination_signals.h) out of their
// asynchronous context to the main thread: the handler only writes one byte
// to a pipe, and the main thread waits for that pipe to become readable.
// Signal dispositions belong to the process, so this is process-wide state.
class TerminationSignal {
 public:
  // Installs termination_handler for each termination signal, overriding an
  // inherited "ignore" except for a hang-up (nohup), and forgets signals
  // caught before. The pipe is made once and kept open until the process
  // ends, so the handler never writes to a closed or reused descriptor.
  // Throws std::system_error.
  static void install();

  // True once a signal has been caught since install(); does not block.
  static bool received();

  // Blocks until a signal has been caught since install().
  static void await();
};

// The handler: writes one byte to the pipe and nothing else. It is given the
// signal's number and the interrupted context and uses neither; further
// signals only add bytes that nobody needs, so they have no effect.
extern "C" void termination_handler(int signum, siginfo_t* info, void* frame);

}  // namespace metering_heartbeat::producer
