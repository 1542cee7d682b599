#pragma once

#include <string>

namespace metering_heartbeat::testsupport {

// The [Event] section of the end-to-end runs: a version 3 event with a
// feature and a host group, and an identity for when no metadata service
// gives one.
extern const std::string kEndToEndEventSection;

// An [Output] section writing to `path` without rotation, with `period_line`
// ("Period = 60", or "" to leave the period out).
std::string output_section(const std::string& period_line,
                           const std::string& path = "heartbeat.json");

}  // namespace metering_heartbeat::testsupport
