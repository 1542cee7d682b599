#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace metering_heartbeat::testsupport {

// The event line of the end-to-end configuration (kEndToEndEventSection)
// with the given identity; the id and timestamp are the placeholders ID and
// TS (see without_stamp). Whitespace is significant.
std::string expected_line(const std::string& id, const std::string& type, const std::string& ip);

// expected_line with the identity that the configuration gives; inline, so
// that it is ready for the tables of cases that are built from it.
inline const std::string kConfigLine = expected_line("i-from-config", "t3.config", "10.9.8.7");

// `line` with its id and timestamp replaced by the placeholders ID and TS.
std::string without_stamp(const std::string& line);

// The lines of `text`, a last line without its line feed included.
std::vector<std::string> lines_of(const std::string& text);
// The lines of `text` that end with a line feed.
std::vector<std::string> complete_lines(const std::string& text);

// Event lines are JSON objects; everything else on standard error is a diagnostic.
std::vector<std::string> event_lines(const std::string& text);
std::vector<std::string> diagnostic_lines(const std::string& text);

// The "timestamp" of an event line, in milliseconds since the epoch.
uint64_t timestamp_of(const std::string& line);
// The wall clock now, in milliseconds since the epoch, to compare with a timestamp.
uint64_t wall_clock_ms();

}  // namespace metering_heartbeat::testsupport
