#include "app/startup.h"

#include <clocale>
#include <exception>

#include "app/producer_hand_off.h"
#include "base/console.h"
#include "base/diagnostics.h"
#include "base/launch_conditions.h"
#include "base/startup_error.h"
#include "config/command_line.h"
#include "config/configuration.h"
#include "config/configuration_wait.h"

namespace heartbeat {

namespace {

// Everything from the command line on; returns the exit status of a failed
// start-up, or 0 once the producer has handled the termination.
int run(int argc, char** argv) {
  // The configuration file is decoded in the locale's encoding. Numbers, in
  // the file and in every output, always use '.', so LC_NUMERIC stays "C".
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  try {
    const ParsedOptions options = parse_args(argc, argv);
    Console::write_stdout_line(options_line(options));
    Configuration configuration;
    ConfigurationWait::wait(
        options.configFile, options.fail_on_config_error,
        [&] { return configuration.read(options.configFile); }, WaitSeams::system());
    run_producer(configuration);
  } catch (const std::exception& failure) {
    // StartupError in every foreseen case; anything else that escapes start-up
    // ends it the same way.
    DiagnosticsChannel::write(Level::kError, failure.what());
    return kFailureExitStatus;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!LaunchConditions::open_closed_standard_descriptors()) {
    Console::write_stderr("Cannot open /dev/null in place of a closed standard descriptor\n");
    return kFailureExitStatus;
  }
  LaunchConditions::ignore_write_signals();
  const int status = run(argc, argv);
  DiagnosticsChannel::flush();
  return status;
}

}  // namespace heartbeat
