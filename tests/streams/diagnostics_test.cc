/*
 * Logs through Logger while a CapturedDiagnostics collects the output, then compares the collected
 * text with what was logged. One test fixes the text that each level writes, the other that
 * messages logged by several threads at once stay in one piece.
 */
#include "streams/diagnostics.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_diagnostics.h"

namespace metering_heartbeat::streams {
namespace {

TEST(DiagnosticsChannelTest, WritesTheMessageTextAloneFromInfoUp) {
  // Static, so that the lambdas below can use it without a capture and still convert to function
  // pointers.
  static const Logger kLogger("InstanceMetadataInspector");
  static const struct {
    const char* name;
    void (*log)();
    const char* expected;
  } kCases[] = {
      {"debug is dropped", [] { kLogger.debug("hidden"); }, ""},
      {"info", [] { kLogger.info("Looking up the instance"); }, "Looking up the instance\n"},
      {"warning", [] { kLogger.warning("No answer"); }, "No answer\n"},
      {"error", [] { kLogger.error("Lookup failed"); }, "Lookup failed\n"},
      {"error with its failure", [] { kLogger.error("Lookup failed", "timed out\n  at fetch"); },
       "Lookup failed\ntimed out\n  at fetch\n"},
      {"empty message", [] { kLogger.info(""); }, "\n"},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    // A new capture for each case, so that the text holds no output of the case before.
    testsupport::CapturedDiagnostics diagnostics;
    test_case.log();
    EXPECT_EQ(diagnostics.text(), test_case.expected);
  }
}

// Messages of different lengths from several threads at once each stay whole.
TEST(DiagnosticsChannelTest, MessagesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kMessages = 300;
  testsupport::CapturedDiagnostics diagnostics;
  std::vector<std::thread> threads;
  std::set<std::string> expected;
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int message = 0; message < kMessages; ++message) {
      // The letter tells the threads apart and the number the messages, so the 4 * 300 = 1200
      // lines are distinct. Lengths run from 40 letters for message 0 to 2000 for message 49, then
      // start again at 40.
      expected.insert(std::string(static_cast<size_t>(message % 50 + 1) * 40, 'a' + thread) +
                      std::to_string(message));
    }
    // Copies `thread`, because the loop changes it while the new thread may still be reading.
    threads.emplace_back([thread] {
      Logger logger("MeteringHeartbeatProducer");
      for (int message = 0; message < kMessages; ++message) {
        logger.warning(std::string(static_cast<size_t>(message % 50 + 1) * 40, 'a' + thread) +
                       std::to_string(message));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> written;
  std::string text = diagnostics.text();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last message has no line feed";
    written.insert(text.substr(start, end - start));
    start = end + 1;
  }
  // Compares sets because the order among threads is open; a torn or merged line would be missing
  // from `expected`. EXPECT_TRUE keeps a failure to two counts instead of printing both sets.
  EXPECT_TRUE(written == expected) << written.size() << " distinct lines of " << expected.size();
}

}  // namespace
}  // namespace metering_heartbeat::streams
