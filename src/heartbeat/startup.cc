#include "heartbeat/startup.h"

#include <clocale>
#include <exception>

#include "heartbeat/command_line.h"
#include "heartbeat/configuration.h"
#include "heartbeat/configuration_wait.h"
#include "heartbeat/console.h"
#include "heartbeat/diagnostics.h"
#include "heartbeat/producer_hand_off.h"
#include "heartbeat/startup_error.h"

namespace heartbeat {

int main(int argc, char** argv) {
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

}  // namespace heartbeat
