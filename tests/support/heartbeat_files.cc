/*
 * Pads tags into event lines of an exact length, and shortens what directory_files() returns into
 * run-length summaries keyed by file name.
 */
#include "support/heartbeat_files.h"

#include "support/temporary_directory.h"

namespace metering_heartbeat::testsupport {

std::string heartbeat_record(const std::string& tag, size_t length) {
  std::string record = tag;
  // Needs a length of at least 1; a tag longer than length - 1 is cut here, so the total stays
  // exact.
  record.resize(length - 1, '.');
  record.push_back('\n');
  return record;
}

std::string summarise(const std::string& content) {
  std::string summary;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find_first_not_of(content[start], start);
    if (end == std::string::npos) end = content.size();
    // "a" followed by five dots gives "a5*."; a run of three stays as it is, since "3*." would be
    // no shorter.
    if (end - start > 3) {
      summary += std::to_string(end - start) + "*" + content[start];
    } else {
      summary.append(content, start, end - start);
    }
    start = end;
  }
  return summary;
}

std::map<std::string, std::string> summarised_files(const std::string& directory) {
  std::map<std::string, std::string> summaries;
  for (const auto& [name, content] : directory_files(directory)) {
    summaries[name] = summarise(content);
  }
  return summaries;
}

}  // namespace metering_heartbeat::testsupport
