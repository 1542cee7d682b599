#include "streams/diagnostics_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace metering_heartbeat::streams {
namespace {

using std::chrono::milliseconds;

// A sink that records what it is given and, while closed, blocks inside the
// call as a standard error that nobody reads does.
class GatedSink {
 public:
  void operator()(Level level, std::string_view text) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    written_.push_back((level == Level::kWarning ? "W " : "I ") + std::string(text));
  }

  void close() { set_open(false); }
  void open() { set_open(true); }

  // Waits until the sink has been called `count` times in all.
  void await_calls(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= count; });
  }

  std::vector<std::string> written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

 private:
  void set_open(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int calls_ = 0;
  std::vector<std::string> written_;
};

constexpr milliseconds kPatience{10000};  // never reached when all is well

TEST(DiagnosticsWriterTest, WritesEveryMessageInOrderFromItsOwnThread) {
  GatedSink sink;
  std::thread::id sink_thread;
  DiagnosticsWriter writer(1 << 20, [&](Level level, std::string_view text) {
    sink_thread = std::this_thread::get_id();
    sink(level, text);
  });
  for (int number = 0; number < 100; ++number) writer.push(Level::kInfo, std::to_string(number));
  ASSERT_TRUE(writer.flush(kPatience));

  std::vector<std::string> expected;
  for (int number = 0; number < 100; ++number) expected.push_back("I " + std::to_string(number));
  EXPECT_EQ(sink.written(), expected);
  EXPECT_NE(sink_thread, std::this_thread::get_id());
}

// While the sink is stuck on "stuck", twenty 10-byte messages come to a queue
// of 50 bytes: the last five wait, the fifteen before them are dropped, and
// the notice comes where they are missing, once the sink moves again.
TEST(DiagnosticsWriterTest, AStuckSinkDropsTheOldestAndSaysSoOnceWhenItMovesAgain) {
  GatedSink sink;
  DiagnosticsWriter writer(50, std::ref(sink));
  sink.close();
  writer.push(Level::kInfo, "stuck");
  sink.await_calls(1);
  for (int number = 10; number < 30; ++number) {
    writer.push(Level::kInfo, "message " + std::to_string(number));
  }
  EXPECT_FALSE(writer.flush(milliseconds(20))) << "the sink takes nothing";
  sink.open();
  ASSERT_TRUE(writer.flush(kPatience));
  writer.push(Level::kError, "after");
  ASSERT_TRUE(writer.flush(kPatience));

  const std::vector<std::string> expected = {
      "I stuck",      "W Standard error was blocked: 15 messages were dropped",
      "I message 25", "I message 26",
      "I message 27", "I message 28",
      "I message 29", "I after"};
  EXPECT_EQ(sink.written(), expected);
}

TEST(DiagnosticsWriterTest, TheNewestMessageStaysEvenWhenLargerThanTheQueue) {
  GatedSink sink;
  DiagnosticsWriter writer(8, std::ref(sink));
  sink.close();
  writer.push(Level::kInfo, "stuck");
  sink.await_calls(1);
  writer.push(Level::kInfo, "small");
  writer.push(Level::kInfo, "a message of more than eight bytes");
  sink.open();
  ASSERT_TRUE(writer.flush(kPatience));

  const std::vector<std::string> expected = {"I stuck",
                                             "W Standard error was blocked: 1 message was dropped",
                                             "I a message of more than eight bytes"};
  EXPECT_EQ(sink.written(), expected);
}

// A long message that the sink writes part by part, slowly but steadily,
// takes far longer than the patience in all: the flush waits for all of it.
TEST(DiagnosticsWriterTest, FlushWaitsForASinkThatReportsProgress) {
  constexpr int kParts = 8;
  constexpr milliseconds kPartTime{300};
  DiagnosticsWriter* reporting = nullptr;
  std::vector<std::string> written;
  DiagnosticsWriter writer(1 << 20, [&](Level, std::string_view text) {
    for (int part = 0; part < kParts; ++part) {
      std::this_thread::sleep_for(kPartTime);
      if (part + 1 < kParts) reporting->report_progress();
    }
    written.emplace_back(text);
  });
  reporting = &writer;
  writer.push(Level::kInfo, std::string(1000, 'v'));
  EXPECT_TRUE(writer.flush(milliseconds(1000)));
  EXPECT_EQ(written, std::vector<std::string>{std::string(1000, 'v')});
}

TEST(DiagnosticsWriterTest, FlushWithNothingPushedReturnsAtOnce) {
  DiagnosticsWriter writer(8, [](Level, std::string_view) {});
  EXPECT_TRUE(writer.flush(milliseconds(0)));
}

TEST(DiagnosticsWriterTest, GoingAwayWritesWhatIsStillWaiting) {
  GatedSink sink;
  {
    DiagnosticsWriter writer(1 << 20, std::ref(sink));
    sink.close();
    writer.push(Level::kInfo, "first");
    sink.await_calls(1);
    writer.push(Level::kInfo, "second");
    sink.open();
  }
  const std::vector<std::string> expected = {"I first", "I second"};
  EXPECT_EQ(sink.written(), expected);
}

}  // namespace
}  // namespace metering_heartbeat::streams
