#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "output/heartbeat_writer.h"
#include "output/rotation_rule.h"
#include "support/temporary_directory.h"

namespace {

constexpr size_t kRecordLength = 600;
constexpr int64_t kMaxBytes = 1 << 20;

// 600-byte records through the heartbeat writer, rotating at 1 MiB into three
// backups. The copy to standard error is left out: it belongs to the logger,
// not the writer.
void BM_WriteLine(benchmark::State& state) {
  metering_heartbeat::testsupport::TemporaryDirectory directory;
  auto writer = metering_heartbeat::output::HeartbeatWriter::open(
      {directory.file("events.log"), kMaxBytes, 3});
  const std::string line(kRecordLength - 1, 'x');
  for (auto _ : state) {
    if (auto failure = writer->write_line(line)) {
      state.SkipWithError(failure->what());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecordLength));
}
BENCHMARK(BM_WriteLine);

// The same records with bare write(2) calls to one file: the most this machine
// allows. The file is cut back to empty at 1 MiB so that it stays as small as
// the writer's.
void BM_WriteLineRaw(benchmark::State& state) {
  metering_heartbeat::testsupport::TemporaryDirectory directory;
  std::string path = directory.file("raw.log");
  int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    state.SkipWithError("cannot open the file");
    return;
  }
  const std::string record = std::string(kRecordLength - 1, 'x') + "\n";
  int64_t size = 0;
  for (auto _ : state) {
    if (::write(descriptor, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      state.SkipWithError("write failed");
      break;
    }
    size += static_cast<int64_t>(record.size());
    if (size + static_cast<int64_t>(record.size()) >= kMaxBytes) {
      if (::ftruncate(descriptor, 0) != 0) state.SkipWithError("ftruncate failed");
      size = 0;
    }
  }
  ::close(descriptor);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecordLength));
}
BENCHMARK(BM_WriteLineRaw);

// One rotation as the writer makes it: every line rotates (MaxBytes 1), so
// each one shifts all the backups, drops the oldest, moves the file to
// backup 1 and opens a new one. Arguments: the backups there are, and
// BackupCount. When BackupCount is larger, the backup that each rotation adds
// is removed again outside the measured time, so that every rotation finds
// as many backups as the first.
void BM_Rotation(benchmark::State& state) {
  const int64_t backups = state.range(0);
  const int64_t backup_count = state.range(1);
  metering_heartbeat::testsupport::TemporaryDirectory directory;
  const std::string path = directory.file("events.log");
  for (int64_t number = 1; number <= backups; ++number) {
    metering_heartbeat::testsupport::write_file(
        metering_heartbeat::output::RotationRule::backup_path(path, number), "backup\n");
  }
  auto writer = metering_heartbeat::output::HeartbeatWriter::open({path, 1, backup_count});
  const std::string line(kRecordLength - 1, 'x');
  const std::string added =
      metering_heartbeat::output::RotationRule::backup_path(path, backups + 1);
  for (auto _ : state) {
    if (auto failure = writer->write_line(line)) {
      state.SkipWithError(failure->what());
      break;
    }
    if (backup_count > backups) {
      state.PauseTiming();
      std::filesystem::remove(added);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Rotation)->Args({1, 1})->Args({1000, 1000})->Args({1, 1000000});

}  // namespace
