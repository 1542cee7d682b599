/*
 * Supplies configuration text for the end-to-end runs: a fixed [Event] section and an [Output]
 * section built from a path and a period line.
 */
#include "support/e2e_configuration.h"

namespace metering_heartbeat::testsupport {

const std::string kEndToEndEventSection =
    "[Event]\n"
    "MeteredResourceZOK = res-cluster-7a41\n"
    "CreatorZOK = res-user-19c2\n"
    "EnvironmentZOK = res-env-03d8\n"
    "MeteredResourceName = demo-cluster\n"
    "ServiceType = ARBORIX\n"
    "ServiceVersion = 2.4.1\n"
    "ServiceConfiguration = SPARK\n"
    "HostGroup = worker\n"
    "InstanceID = i-from-config\n"
    "InstanceType = t3.config\n"
    "InstanceIP = 10.9.8.7\n";

// An empty period_line leaves just a blank line at the end.
std::string output_section(const std::string& period_line, const std::string& path) {
  return "[Output]\nPath = " + path + "\nMaxBytes = 0\nBackupCount = 0\n" + period_line + "\n";
}

}  // namespace metering_heartbeat::testsupport
