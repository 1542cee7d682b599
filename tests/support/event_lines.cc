/*
 * Builds the event line that a test expects and takes program output apart for comparison. The id
 * and timestamp differ between events, so without_stamp puts the placeholders of expected_line in
 * their place and the two texts can be compared whole. The line filters build on lines_of.
 */
#include "support/event_lines.h"

#include <chrono>
#include <regex>
#include <sstream>

namespace metering_heartbeat::testsupport {

std::string expected_line(const std::string& id, const std::string& type, const std::string& ip) {
  return R"({   "id": ID,   "timestamp": TS,   "version": 3,   "serviceType": "ARBORIX",   "serviceVersion": "2.4.1",   "clusterInstanceHeartbeat": {     "instances": [       {         "id": ")" +
         id + R"(",         "type": ")" + type + R"(",         "ipAddress": ")" + ip +
         R"(",         "additionalMetadata": {           "hostGroup": "worker"         }       }     ],     "meteredResourceMetadata": {       "zok": "res-cluster-7a41",       "name": "demo-cluster",       "creatorZok": "res-user-19c2",       "environmentZok": "res-env-03d8"     }   },   "serviceConfiguration": {     "serviceFeature": "SPARK"   } })";
}

std::string without_stamp(const std::string& line) {
  // Matches a version 4 UUID in lower case and a timestamp of 13 digits, with the exact blanks
  // between them. A line in another form comes back unchanged and so differs from expected_line.
  static const std::regex stamp(
      R"("id": "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",   "timestamp": "[0-9]{13}")");
  return std::regex_replace(line, stamp, R"("id": ID,   "timestamp": TS)");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> complete_lines(const std::string& text) {
  // "a\nb" is cut after the line feed and gives just "a"; without a line feed npos + 1 is 0 and
  // the result is empty.
  return lines_of(text.substr(0, text.rfind('\n') + 1));
}

std::vector<std::string> event_lines(const std::string& text) {
  std::vector<std::string> events;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with("{")) events.push_back(line);
  }
  return events;
}

std::vector<std::string> diagnostic_lines(const std::string& text) {
  std::vector<std::string> diagnostics;
  for (const std::string& line : lines_of(text)) {
    if (!line.starts_with("{")) diagnostics.push_back(line);
  }
  return diagnostics;
}

uint64_t timestamp_of(const std::string& line) {
  // 14 is the length of the marker up to and including the quote before the digits; the line must
  // contain it.
  const size_t start = line.find("\"timestamp\": \"") + 14;
  return std::stoull(line.substr(start, line.find('"', start) - start));
}

uint64_t wall_clock_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace metering_heartbeat::testsupport
