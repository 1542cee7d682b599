// CPU time of one emission as the ticks run it: stamp the template, render
// its line, append it to the heartbeat file and copy it to the diagnostics
// channel (here /dev/null instead of standard error).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/configuration.h"
#include "producer/metering_heartbeat_producer.h"
#include "settings/configuration_reading.h"
#include "streams/diagnostics.h"
#include "support/temporary_directory.h"

namespace {

// Given to both the producer and the event builder in place of a metadata lookup. It returns
// constants at once, so the timing does not depend on the machine's network.
std::optional<metering_heartbeat::instancemetadata::FoundIdentity> fixed_identity() {
  return metering_heartbeat::instancemetadata::FoundIdentity{
      {"i-0f1e2d3c4b5a69788", "m5.2xlarge", "10.0.12.34"}, "EC2"};
}

void BM_Emission(benchmark::State& state) {
  metering_heartbeat::testsupport::TemporaryDirectory directory;
  // MaxBytes and BackupCount bound the disk space however many passes the benchmark makes; the
  // rotations this causes are part of the measured time.
  const std::string ini = directory.write(
      "heartbeat.ini",
      "[Event]\nMeteredResourceZOK = res-cluster-7a41\nCreatorZOK = res-user-19c2\n"
      "EnvironmentZOK = res-env-03d8\nMeteredResourceName = demo-cluster\n"
      "ServiceType = ARBORIX\nServiceVersion = 2.4.1\nServiceConfiguration = SPARK\n"
      "HostGroup = worker\n"
      "[Output]\nPath = " +
          directory.file("heartbeat.json") +
          "\nPeriod = 60\nMaxBytes = 1048576\nBackupCount = 2\n");
  int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  metering_heartbeat::streams::DiagnosticsChannel::redirect_for_testing(null_device);
  {
    // The inner block destroys the producer and the configuration while diagnostics still go to
    // /dev/null and the temporary directory still exists.
    metering_heartbeat::config::Configuration configuration;
    configuration.read(ini);
    metering_heartbeat::producer::MeteringHeartbeatProducer producer(
        configuration, fixed_identity, metering_heartbeat::producer::TickClock::steady());
    // Built once, outside the loop: each pass emits this same event again, so reading the settings
    // and building the event are not measured.
    meteringevents::MeteringEvent event =
        metering_heartbeat::builder::EventBuilder::_create_heartbeat_event_from_params(
            metering_heartbeat::settings::ConfigurationReading(configuration).event_section(),
            fixed_identity);
    for (auto _ : state) producer._emit_event(event);
  }
  // Done before the close, so that the channel no longer refers to the descriptor when its number
  // becomes free.
  metering_heartbeat::streams::DiagnosticsChannel::redirect_for_testing(-1);
  ::close(null_device);
}
BENCHMARK(BM_Emission);

}  // namespace
