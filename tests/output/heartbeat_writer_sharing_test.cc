#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output/heartbeat_logger.h"
#include "output/rotation_rule.h"
#include "support/captured_diagnostics.h"
#include "support/heartbeat_files.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::output {
namespace {

using testsupport::heartbeat_record;
using testsupport::summarise;
using Files = std::map<std::string, std::string>;

std::string line_of(const std::string& record) { return record.substr(0, record.size() - 1); }

Files summarised(const Files& files) {
  Files summaries;
  for (const auto& [name, content] : files) summaries[name] = summarise(content);
  return summaries;
}

std::string record(int number) { return heartbeat_record(std::to_string(number), 600); }

// The records written after the meddling, alone in a file at the path.
Files only_the_later_records(const std::string&) {
  return Files{{"events.log", record(3) + record(4) + record(5)}};
}

// Another process changes the file between lines 2 and 3; with MaxBytes 2000
// three 600-byte records fit in a file.
TEST(SharedHeartbeatFileTest, AnotherProcessTruncatesOrMovesTheFile) {
  static const struct {
    const char* name;
    void (*meddle)(const std::string& path);
    Files (*expected)(const std::string& directory);
  } kCases[] = {
      {"truncated: the size test sees the smaller file",
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); },
       only_the_later_records},
      {"moved: the next line goes to a new file at the path",
       [](const std::string& path) { std::filesystem::rename(path, path + ".moved"); },
       [](const std::string&) {
         return Files{{"events.log.moved", record(1) + record(2)},
                      {"events.log", record(3) + record(4) + record(5)}};
       }},
      {"removed: the next line goes to a new file at the path",
       [](const std::string& path) { std::filesystem::remove(path); }, only_the_later_records},
      {"replaced by another file: the next line goes to that file",
       [](const std::string& path) {
         testsupport::write_file(path + ".new", "other\n");
         std::filesystem::rename(path + ".new", path);
       },
       [](const std::string&) {
         return Files{{"events.log", "other\n" + record(3) + record(4) + record(5)}};
       }},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    testsupport::TemporaryDirectory directory;
    std::string path = directory.file("events.log");
    auto writer = HeartbeatWriter::open({path, 2000, 2});
    for (int number = 1; number <= 5; ++number) {
      if (number == 3) test_case.meddle(path);
      EXPECT_FALSE(writer->write_line(line_of(record(number))));
    }
    EXPECT_EQ(testsupport::summarised_files(directory.path()),
              summarised(test_case.expected(directory.path())));
  }
}

// Once the directory has gone, the path names no file, and the lines cannot
// open it again until the directory is back: each of them is reported.
TEST(SharedHeartbeatFileTest, DirectoryRemovedAndRecreated) {
  testsupport::TemporaryDirectory directory;
  std::string out = directory.file("out");
  std::string path = out + "/events.log";
  std::filesystem::create_directory(out);
  testsupport::CapturedDiagnostics diagnostics;
  HeartbeatLogger logger(HeartbeatWriter::open({path, 2000, 2}));
  logger.info(line_of(record(1)));
  logger.info(line_of(record(2)));
  std::filesystem::remove_all(out);
  for (int number = 3; number <= 5; ++number) logger.info(line_of(record(number)));
  std::filesystem::create_directory(out);
  logger.info(line_of(record(6)));

  EXPECT_EQ(testsupport::summarised_files(out), summarised({{"events.log", record(6)}}));
  std::string failure =
      "Failed to write a line to the heartbeat file: ENOENT: No such file or "
      "directory (open " +
      path + ")\nLine: ";
  EXPECT_EQ(summarise(diagnostics.text()),
            summarise(record(1) + record(2) + failure + record(3) + record(3) + failure +
                      record(4) + record(4) + failure + record(5) + record(5) + record(6)));
}

// Tag of each line of a file: "<thread>:<sequence>".
std::vector<std::string> lines_of(const std::string& content) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Eight threads write 100-byte records at once into files that take nine of
// them. Every backup must hold exactly nine whole lines (a rotation shared by
// two lines would leave a short one), the current file the rest, and each thread's surviving lines
// must run without a gap up to its last one: only whole, older files are dropped.
TEST(SharedHeartbeatFileTest, ManyThreadsWritingAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 300;
  constexpr int kBackups = 20;
  testsupport::TemporaryDirectory directory;
  std::string path = directory.file("events.log");
  testsupport::CapturedDiagnostics diagnostics;
  HeartbeatLogger logger(HeartbeatWriter::open({path, 1000, kBackups}));
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&logger, thread] {
      for (int sequence = 0; sequence < kLinesPerThread; ++sequence) {
        logger.info(line_of(
            heartbeat_record(std::to_string(thread) + ":" + std::to_string(sequence) + ":", 100)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::map<int, std::vector<int>> sequences;  // by thread, oldest file first
  for (int number = kBackups; number >= 0; --number) {
    std::string file = number == 0 ? path : RotationRule::backup_path(path, number);
    std::vector<std::string> lines = lines_of(testsupport::read_file(file));
    size_t expected_lines = number > 0 ? 9 : (kThreads * kLinesPerThread - 1) % 9 + 1;
    EXPECT_EQ(lines.size(), expected_lines) << file;
    for (const std::string& line : lines) {
      ASSERT_EQ(line.size(), 99u) << file << ": " << line;
      int thread = 0;
      int sequence = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &thread, &sequence), 2) << line;
      sequences[thread].push_back(sequence);
    }
  }
  for (const auto& [thread, numbers] : sequences) {
    for (size_t at = 0; at < numbers.size(); ++at) {
      ASSERT_EQ(numbers[at], kLinesPerThread - static_cast<int>(numbers.size() - at))
          << "thread " << thread << ", line " << at << " of those kept";
    }
  }
  std::multiset<std::string> copies;
  for (const std::string& line : lines_of(diagnostics.text())) copies.insert(line);
  EXPECT_EQ(copies.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int sequence = 0; sequence < kLinesPerThread; ++sequence) {
      std::string line = line_of(
          heartbeat_record(std::to_string(thread) + ":" + std::to_string(sequence) + ":", 100));
      ASSERT_EQ(copies.count(line), 1u) << line;
    }
  }
}

}  // namespace
}  // namespace metering_heartbeat::output
