#include "app/startup.h"

#include <clocale>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/configuration_check.h"
#include "app/heartbeat_probe.h"
#include "app/producer_hand_off.h"
#include "app/service_sandbox.h"
#include "base/console.h"
#include "base/diagnostics.h"
#include "base/keep_alive_thread.h"
#include "base/launch_conditions.h"
#include "base/service_notifier.h"
#include "base/startup_error.h"
#include "config/command_line.h"
#include "config/configuration.h"
#include "config/configuration_error.h"
#include "config/configuration_wait.h"

namespace metering_heartbeat::app {

namespace {

// One attempt to read the configuration file. The first that fails tells the
// service manager, if there is one, that the service is ready and what it is
// waiting for: a missing file is a state the service may stay in for as long
// as the operator likes, and neither `systemctl start`, nor the boot, nor a
// package upgrade may wait for it. The status changes to "Running: ..." once
// the first event is written.
config::ConfigurationWait::Attempt reading_or_telling_the_wait(
    config::Configuration& configuration, const std::string& path,
    const base::ServiceNotifier& notifier) {
  return [&configuration, path, &notifier, told = false](std::string& why_not) mutable {
    if (configuration.read(path, &why_not)) return true;
    if (!told) notifier.ready("Waiting for the configuration file " + path);
    told = true;
    return false;
  };
}

// The status a failed start-up leaves behind: systemd keeps the last one
// after the process ends, and `systemctl status` of a unit that gave up shows
// it. One line, as a status is.
void tell_the_failure(const base::ServiceNotifier& notifier, std::string_view message) {
  notifier.status("Start-up failed: " + std::string(message.substr(0, message.find('\n'))));
}

// parse_args ends the process on a command-line error; under a service
// manager the status says why first (the unit's ExecStart= is wrong).
void tell_a_command_line_error(const base::ServiceNotifier& notifier, int argc, char** argv) {
  if (!notifier.enabled()) return;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const config::CommandLineOutcome outcome = config::CommandLine::parse(arguments);
  if (outcome.kind == config::CommandLineOutcome::Kind::kError) {
    tell_the_failure(notifier, "command line: " + outcome.error);
  }
}

// A fault of the configuration file has a status of its own, on which the
// unit does not restart; any other failure may pass (a folder not yet
// mounted, a full disk) and is retried.
int failure_exit_status(const std::exception& failure) {
  return dynamic_cast<const config::ConfigurationError*>(&failure) != nullptr
             ? config::kConfigurationFaultExitStatus
             : base::kFailureExitStatus;
}

// Everything from the command line on; returns the exit status of a failed
// start-up, or the producer's once it has handled the termination.
int run(int argc, char** argv) {
  // The configuration file is decoded in the locale's encoding. Numbers, in
  // the file and in every output, always use '.', so LC_NUMERIC stays "C".
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  const base::ServiceNotifier notifier = base::ServiceNotifier::from_environment();
  // --validate and --probe answer 1 for every fault: they are checks, not a
  // service.
  bool checking = false;
  try {
    tell_a_command_line_error(notifier, argc, argv);
    const config::ParsedOptions options = config::parse_args(argc, argv);
    if (options.probe) {
      checking = true;
      // A probe holds nothing that a signal could leave half done.
      base::LaunchConditions::end_by_default_on_termination_signals();
      const HeartbeatProbe::Answer answer = HeartbeatProbe::check(options.configFile);
      if (!answer.alive) {
        base::DiagnosticsChannel::write(base::Level::kError, answer.text);
        return base::kFailureExitStatus;
      }
      base::Console::write_stdout_line(answer.text);
      return base::Console::status_after_stdout(0);
    }
    if (options.validate) {
      checking = true;
      const ConfigurationCheck::Checked checked = ConfigurationCheck::check(options.configFile);
      base::Console::write_stdout_line(checked.event_line);
      if (const auto warning =
              ConfigurationCheck::sandbox_warning(checked.heartbeat_path, kServiceWritablePaths)) {
        base::DiagnosticsChannel::write(base::Level::kWarning, *warning);
      }
      // Out before the write error that may follow, which is written directly.
      base::DiagnosticsChannel::flush();
      return base::Console::status_after_stdout(0);
    }
    base::Console::write_stdout_line(config::options_line(options));
    // The wait and the identity lookup may each outlast the watchdog's
    // interval; the ticks feed it once the first event is written.
    base::KeepAliveThread keep_alive(notifier);
    config::Configuration configuration;
    config::ConfigurationWait::wait(
        options.configFile, options.fail_on_config_error,
        reading_or_telling_the_wait(configuration, options.configFile, notifier),
        config::WaitSeams::system());
    return run_producer(configuration, [&keep_alive] { keep_alive.stop(); });
  } catch (const std::exception& failure) {
    // StartupError in every foreseen case; anything else that escapes start-up
    // ends it the same way.
    base::DiagnosticsChannel::write(base::Level::kError, failure.what());
    tell_the_failure(notifier, failure.what());
    return checking ? base::kFailureExitStatus : failure_exit_status(failure);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!base::LaunchConditions::open_closed_standard_descriptors()) {
    base::Console::write_stderr("Cannot open /dev/null in place of a closed standard descriptor\n");
    return base::kFailureExitStatus;
  }
  base::LaunchConditions::ignore_write_signals();
  base::LaunchConditions::end_at_once_on_termination_signals();
  const int status = run(argc, argv);
  base::Console::flush_stdout();
  base::DiagnosticsChannel::flush();
  return status;
}

}  // namespace metering_heartbeat::app
