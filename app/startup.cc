#include "app/startup.h"

#include <clocale>
#include <exception>

#include "app/producer_hand_off.h"
#include "base/console.h"
#include "base/diagnostics.h"
#include "base/startup_error.h"
#include "config/command_line.h"
#include "config/configuration.h"
#include "config/configuration_wait.h"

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
