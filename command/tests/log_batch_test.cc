// The batcher of the log into a pipe or a file: lines in a burst go in batches, in the order
// they came, and none waits for the next line or the end of the run to be handed on.
#include "command/log_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cleaning/testing/no_threads.h"

namespace varnholt::cli {
namespace {

using namespace std::chrono_literals;

// Records what reached "the system": the text of each flush, in order.
class RecordingStream final : public Stream {
 public:
  bool IsTerminal() override { return false; }
  int Columns() override { return 0; }
  void Write(std::string_view utf8) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_ += utf8;
  }
  void Flush() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.empty()) handed_.push_back(std::move(pending_));
    pending_.clear();
  }
  std::vector<std::string> Handed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return handed_;
  }
  std::string All() {
    std::string all;
    for (const std::string& s : Handed()) all += s;
    return all;
  }

 private:
  std::mutex mutex_;
  std::string pending_;
  std::vector<std::string> handed_;
};

// Waits, up to a bound far beyond the batcher's interval, for the stream to have text.
bool HandedWithin(RecordingStream& out, std::size_t flushes) {
  for (auto waited = 0ms; waited < 10s; waited += 5ms) {
    if (out.Handed().size() >= flushes) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(LogBatcher, HandsOnABatchWithoutWaitingForTheNextLine) {
  RecordingStream out;
  LogBatcher log(out, 20ms);
  log.Batch("first");
  log.Batch("second");
  // Nothing more comes: the thread hands the two lines on by itself.
  ASSERT_TRUE(HandedWithin(out, 1));
  EXPECT_EQ(out.All(), "first\nsecond\n");
  log.Batch("third");
  ASSERT_TRUE(HandedWithin(out, 2));
  EXPECT_EQ(out.All(), "first\nsecond\nthird\n");
}

TEST(LogBatcher, KeepsTheOrderOfBatchedLinesAndLinesWrittenAtOnce) {
  RecordingStream out;
  {
    // An interval that never comes during the test: only Now, a full batch and the end
    // hand lines on.
    LogBatcher log(out, 1h);
    log.Batch("a");
    log.Now("step\n");
    EXPECT_EQ(out.Handed(), (std::vector<std::string>{"a\nstep\n"}));
    // Windows-1251 in, UTF-8 out.
    log.Batch("\xcd\xe0\xe9\xe4\xe5\xed");
    // A burst larger than a batch: handed on once a batch is full.
    for (int i = 0; i < 20000; ++i) log.Batch("line " + std::to_string(i));
    EXPECT_GE(out.Handed().size(), 3u);
    for (const std::string& s : out.Handed()) EXPECT_LE(s.size(), LogBatcher::kBatchSize);
    log.Batch("last");
    EXPECT_EQ(out.All().find("last\n"), std::string::npos);  // its batch is not full
  }
  // The end hands on the rest; nothing lost or reordered.
  std::string want = "a\nstep\nНайден\n";
  for (int i = 0; i < 20000; ++i) want += "line " + std::to_string(i) + "\n";
  want += "last\n";
  EXPECT_EQ(out.All(), want);
}

TEST(LogBatcher, TakesOnlyLinesThatFitABatchAndHoldNoControlCharacter) {
  EXPECT_TRUE(LogBatcher::Batchable("Найден spawn в строка [12]: удалён."));
  EXPECT_FALSE(LogBatcher::Batchable("a\nb"));
  EXPECT_FALSE(LogBatcher::Batchable("\x1b[2J"));
  EXPECT_FALSE(LogBatcher::Batchable(std::string(LogBatcher::kBatchSize, 'x')));
}

// Without a thread of its own (the process at its limit of threads) the batcher still hands on
// every line, in order: a batch once it is full, and what waits at every line written at
// once and at the end. A forked child, whose threads are taken away.
// The child's part: 0 when every line went out in order, 3 when threads could not be taken
// away.
int BatchWithNoThread() {
  if (!varnholt::testing::TakeAwayThreads()) return 3;
  RecordingStream out;
  {
    LogBatcher log(out, 1ms);
    log.Batch("a");
    log.Now("b\n");
    log.Batch("c");
  }
  return out.All() == "a\nb\nc\n" ? 0 : 1;
}

TEST(LogBatcherDeathTest, WithNoThreadToBeHadEveryLineStillGoesOut) {
  if (!varnholt::testing::CanTakeAwayThreads()) {
    GTEST_SKIP() << "threads can be taken away only as root";
  }
  EXPECT_EXIT(std::_Exit(BatchWithNoThread()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnholt::cli
