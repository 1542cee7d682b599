#pragma once

#include <cstdint>
#include <string>

namespace metering_heartbeat::output {

// The [Output] keys that shape the heartbeat file, read once
// (settings::ConfigurationReading::heartbeat_file) and handed as one value to
// the writer. A new key of the file is a member here, read there, and used by
// the writer or the rotation rule. Start-up requires every key; the defaults are what code that
// builds settings itself gets (tests, benchmarks): a file that never rotates.
struct HeartbeatFileSettings {
  // [Output] Path: the heartbeat file, relative to the working directory
  // unless absolute.
  std::string path;
  // [Output] MaxBytes: the size at which the file rotates; 0 or less never.
  int64_t max_bytes = 0;
  // [Output] BackupCount: how many rotated files are kept, path.1 the newest;
  // 0 or less keeps none.
  int64_t backup_count = 0;
};

}  // namespace metering_heartbeat::output
