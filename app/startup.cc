#include "app/startup.h"

#include <clocale>
#include <exception>
#include <functional>
#include <string>

#include "app/configuration_check.h"
#include "app/producer_hand_off.h"
#include "base/console.h"
#include "base/diagnostics.h"
#include "base/launch_conditions.h"
#include "base/service_notifier.h"
#include "base/startup_error.h"
#include "config/command_line.h"
#include "config/configuration.h"
#include "config/configuration_wait.h"

namespace metering_heartbeat::app {

namespace {

// One attempt to read the configuration file. The first that fails tells the
// service manager, if there is one, what the service is waiting for.
std::function<bool()> reading_or_telling_the_wait(config::Configuration& configuration,
                                                  const std::string& path) {
  return [&configuration, path, notifier = base::ServiceNotifier::from_environment(),
          told = false]() mutable {
    if (configuration.read(path)) return true;
    if (!told) notifier.status("Waiting for the configuration file " + path);
    told = true;
    return false;
  };
}

// Everything from the command line on; returns the exit status of a failed
// start-up, or the producer's once it has handled the termination.
int run(int argc, char** argv) {
  // The configuration file is decoded in the locale's encoding. Numbers, in
  // the file and in every output, always use '.', so LC_NUMERIC stays "C".
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  try {
    const config::ParsedOptions options = config::parse_args(argc, argv);
    if (options.validate) {
      base::Console::write_stdout_line(ConfigurationCheck::event_line(options.configFile));
      return base::Console::status_after_stdout(0);
    }
    base::Console::write_stdout_line(config::options_line(options));
    config::Configuration configuration;
    config::ConfigurationWait::wait(options.configFile, options.fail_on_config_error,
                                    reading_or_telling_the_wait(configuration, options.configFile),
                                    config::WaitSeams::system());
    return run_producer(configuration);
  } catch (const std::exception& failure) {
    // StartupError in every foreseen case; anything else that escapes start-up
    // ends it the same way.
    base::DiagnosticsChannel::write(base::Level::kError, failure.what());
    return base::kFailureExitStatus;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!base::LaunchConditions::open_closed_standard_descriptors()) {
    base::Console::write_stderr("Cannot open /dev/null in place of a closed standard descriptor\n");
    return base::kFailureExitStatus;
  }
  base::LaunchConditions::ignore_write_signals();
  const int status = run(argc, argv);
  base::Console::flush_stdout();
  base::DiagnosticsChannel::flush();
  return status;
}

}  // namespace metering_heartbeat::app
