#include "app/startup.h"

#include <clocale>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/configuration_check.h"
#include "app/heartbeat_probe.h"
#include "app/launch_conditions.h"
#include "app/producer_hand_off.h"
#include "app/service_sandbox.h"
#include "base/startup_error.h"
#include "config/configuration.h"
#include "config/configuration_wait.h"
#include "service/keep_alive_thread.h"
#include "service/service_notifier.h"
#include "streams/console.h"
#include "streams/diagnostics.h"

namespace metering_heartbeat::app {

namespace {

// The first pause of the wait for the configuration file tells the service
// manager, if there is one, that the service is ready and what it waits for:
// a missing file, and one that a writer keeps open, are states the service
// may stay in for as long as the operator likes, and neither `systemctl
// start`, nor the boot, nor a package upgrade may wait for them. A later
// pause for another reason changes the status alone; it changes to
// "Running: ..." once the first event is written.
std::function<void(config::WaitPause)> telling_the_wait(const std::string& path,
                                                        const service::ServiceNotifier& notifier) {
  return [path, &notifier,
          told = std::optional<config::WaitPause>()](config::WaitPause pause) mutable {
    if (told == pause) return;
    const std::string status =
        pause == config::WaitPause::kFileMissing
            ? "Waiting for the configuration file " + path
            : "Waiting for the configuration file " + path + ", which is still being written";
    if (told) {
      notifier.status(status);
    } else {
      notifier.ready(status);
    }
    told = pause;
  };
}

// The status a failed start-up leaves behind: systemd keeps the last one
// after the process ends, and `systemctl status` of a unit that gave up shows
// it. One line, as a status is.
void tell_the_failure(const service::ServiceNotifier& notifier, std::string_view message) {
  notifier.status("Start-up failed: " + std::string(message.substr(0, message.find('\n'))));
}

// parse_args ends the process on a command-line error; under a service
// manager the status says why first (the unit's ExecStart= is wrong).
void tell_a_command_line_error(const service::ServiceNotifier& notifier, int argc, char** argv) {
  if (!notifier.enabled()) return;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLineOutcome outcome = CommandLine::parse(arguments);
  if (outcome.kind == CommandLineOutcome::Kind::kError) {
    tell_the_failure(notifier, "command line: " + outcome.error);
  }
}

// Everything from the command line on; returns the exit status of a failed
// start-up, or the producer's once it has handled the termination.
int run(int argc, char** argv) {
  // The configuration file is decoded in the locale's encoding. Numbers, in
  // the file and in every output, always use '.', so LC_NUMERIC stays "C".
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  const service::ServiceNotifier notifier = service::ServiceNotifier::from_environment();
  try {
    tell_a_command_line_error(notifier, argc, argv);
    const ParsedOptions options = parse_args(argc, argv);
    if (options.probe) {
      // A probe holds nothing that a signal could leave half done.
      LaunchConditions::end_by_default_on_termination_signals();
      const HeartbeatProbe::Answer answer = HeartbeatProbe::check(options.configFile);
      if (!answer.alive) {
        streams::DiagnosticsChannel::write(streams::Level::kError, answer.text);
        return base::kFailureExitStatus;
      }
      streams::Console::write_stdout_line(answer.text);
      return streams::Console::status_after_stdout(0);
    }
    if (options.validate) {
      const ConfigurationCheck::Checked checked = ConfigurationCheck::check(options.configFile);
      streams::Console::write_stdout_line(checked.event_line);
      if (const auto warning =
              ConfigurationCheck::sandbox_warning(checked.heartbeat_path, kServiceWritablePaths)) {
        streams::DiagnosticsChannel::write(streams::Level::kWarning, *warning);
      }
      // Out before the write error that may follow, which is written directly.
      streams::DiagnosticsChannel::flush();
      return streams::Console::status_after_stdout(0);
    }
    streams::Console::write_stdout_line(options_line(options));
    // The wait and the identity lookup may each outlast the watchdog's
    // interval; the ticks feed it once the first event is written.
    service::KeepAliveThread keep_alive(notifier);
    config::Configuration configuration;
    config::WaitSeams seams = config::WaitSeams::system();
    seams.paused = telling_the_wait(options.configFile, notifier);
    config::ConfigurationWait::wait(
        options.configFile, options.fail_on_config_error,
        [&configuration, &options](std::string& why_not) {
          return configuration.read(options.configFile, &why_not);
        },
        seams);
    return run_producer(configuration, [&keep_alive] { keep_alive.stop(); });
  } catch (const std::exception& failure) {
    // StartupError in every foreseen case; anything else that escapes start-up
    // ends it the same way.
    streams::DiagnosticsChannel::write(streams::Level::kError, failure.what());
    tell_the_failure(notifier, failure.what());
    return base::kFailureExitStatus;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!LaunchConditions::open_closed_standard_descriptors()) {
    streams::Console::write_stderr(
        "Cannot open /dev/null in place of a closed standard descriptor\n");
    return base::kFailureExitStatus;
  }
  LaunchConditions::ignore_write_signals();
  LaunchConditions::end_at_once_on_termination_signals();
  const int status = run(argc, argv);
  streams::Console::flush_stdout();
  streams::DiagnosticsChannel::flush();
  return status;
}

}  // namespace metering_heartbeat::app
