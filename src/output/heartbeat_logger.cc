#include "output/heartbeat_logger.h"

#include <optional>
#include <utility>

#include "base/diagnostics.h"

namespace heartbeat {
namespace {

std::string failure_report(const FileError& failure, std::string_view line) {
  std::string report = "Failed to write a line to the heartbeat file: " + failure.kind() + ": " +
                       failure.message() + " (" + failure.operation() + " " + failure.where() +
                       ")\nLine: ";
  report.append(line);
  return report;
}

}  // namespace

std::shared_ptr<HeartbeatLogger> HeartbeatLogger::open(const std::string& path, int64_t max_bytes,
                                                       int64_t backup_count) {
  return std::make_shared<HeartbeatLogger>(HeartbeatWriter::open(path, max_bytes, backup_count));
}

HeartbeatLogger::HeartbeatLogger(std::unique_ptr<HeartbeatWriter> writer)
    : writer_(std::move(writer)) {}

void HeartbeatLogger::info(std::string_view line) {
  std::optional<FileError> failure = writer_->write_line(line);
  if (failure) DiagnosticsChannel::write(Level::kError, failure_report(*failure, line));
  DiagnosticsChannel::write(Level::kInfo, line);
}

}  // namespace heartbeat
