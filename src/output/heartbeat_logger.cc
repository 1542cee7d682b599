/*
 * Sends each event line to the heartbeat writer and then to the diagnostics channel. The writer
 * hands a failure back as a value, which is counted and logged as an error here, so the caller
 * sees only a bool.
 */
#include "output/heartbeat_logger.h"

#include <optional>
#include <utility>

#include "streams/diagnostics.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::output {
namespace {

// The path comes from the configuration file, so its controls are shown
// escaped; the line is printable ASCII.
std::string failure_report(const FileError& failure, std::string_view line) {
  std::string report = "Failed to write a line to the heartbeat file: " + failure.kind() + ": " +
                       failure.message() + " (" + failure.operation() + " " +
                       text::escaped_controls(failure.where()) + ")\nLine: ";
  report.append(line);
  return report;
}

}  // namespace

std::shared_ptr<HeartbeatLogger> HeartbeatLogger::open(const HeartbeatFileSettings& settings) {
  return std::make_shared<HeartbeatLogger>(HeartbeatWriter::open(settings));
}

// The writer must not be null: info() uses it unchecked.
HeartbeatLogger::HeartbeatLogger(std::unique_ptr<HeartbeatWriter> writer)
    : writer_(std::move(writer)) {}

bool HeartbeatLogger::info(std::string_view line) {
  std::optional<FileError> failure = writer_->write_line(line);
  if (failure) {
    ++failed_lines_;
    streams::DiagnosticsChannel::write(streams::Level::kError, failure_report(*failure, line));
  }
  // Runs after a failure too, so a lost line shows twice: inside the error report and as this
  // plain copy.
  streams::DiagnosticsChannel::write(streams::Level::kInfo, line);
  return !failure;
}

}  // namespace metering_heartbeat::output
