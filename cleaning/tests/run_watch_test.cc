// A watched run: progress reports, a stop asked for mid-run, and the check that changes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cleaning/run.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/recording_window.h"

namespace varnholt {
namespace {

using testing::FileMap;
using testing::Op;
using testing::RecordingWindow;
using Lines = std::vector<std::string>;

const std::string H = "[WORLDITEM I_WORLDGEM_BIT]";

// Records every report; asks to stop from its stop_at'th question on (0: never).
class Watcher final : public RunWatcher {
 public:
  void Progress(std::uint64_t done, std::uint64_t total) override {
    reports.emplace_back(done, total);
  }
  bool StopRequested() override { return stop_at != 0 && ++asked >= stop_at; }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  int stop_at = 0;
  int asked = 0;
};

// Some MiB of sections, every third a broken spawn section.
std::string BigSave() {
  std::string out;
  for (int i = 0; out.size() < (std::size_t{6} << 20); ++i) {
    out += (i % 3 == 0 ? H : "[WORLDCHAR c_x]") + "\r\nSERIAL=0" + std::to_string(i) +
           "\r\nP=1,2,3\r\nNAME=somebody\r\n\r\n";
  }
  return out;
}

TEST(WatchedRun, ReportsRisingProgressEndingAtTheTotal) {
  testing::MemoryFileSystem fs;
  const std::string save = BigSave();
  fs.Put("w.scp", save);
  fs.set_max_read(64 << 10);  // about a hundred blocks
  Watcher watcher;
  RecordingWindow window;
  const RunResult result = CleaningRun("w.scp", fs, window, {.watcher = &watcher});
  ASSERT_EQ(result.outcome, RunOutcome::kDone);

  ASSERT_GE(watcher.reports.size(), 2u);
  EXPECT_EQ(watcher.reports.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{save.size()}));
  EXPECT_EQ(watcher.reports.back(),
            std::make_pair(std::uint64_t{save.size()}, std::uint64_t{save.size()}));
  for (std::size_t i = 1; i < watcher.reports.size(); ++i) {
    EXPECT_GE(watcher.reports[i].first, watcher.reports[i - 1].first);
    EXPECT_LE(watcher.reports[i].first, watcher.reports[i].second);
  }
  // At most one report every 100 ms between the first and the last: in memory the whole
  // run takes well under a second.
  EXPECT_LE(watcher.reports.size(), 12u);
  RecordingWindow plain;
  testing::MemoryFileSystem fs2;
  fs2.Put("w.scp", save);
  ASSERT_EQ(CleaningRun("w.scp", fs2, plain), RunOutcome::kDone);
  EXPECT_EQ(window.calls, plain.calls);
  EXPECT_EQ(window.log, plain.log);
  EXPECT_EQ(fs.Files(), fs2.Files());
}

TEST(WatchedRun, StopsAtTheNextBlockAndLeavesTheSaveAsAFailedRunDoes) {
  for (int stop_at : {1, 2, 50}) {
    SCOPED_TRACE(stop_at);
    testing::MemoryFileSystem fs;
    const std::string save = BigSave();
    fs.Put("w.scp", save);
    fs.set_max_read(64 << 10);
    Watcher watcher;
    watcher.stop_at = stop_at;
    RecordingWindow window;
    EXPECT_EQ(CleaningRun("w.scp", fs, window, {.watcher = &watcher}).outcome,
              RunOutcome::kStopped);
    EXPECT_EQ(watcher.asked, stop_at);  // asked no more once it said stop
    const FileMap files = fs.Files();
    EXPECT_EQ(files, (FileMap{{"w.scp", save}}));  // no temporary file, no backup of its own
    ASSERT_GE(window.log.size(), 3u);
    EXPECT_EQ(Lines(window.log.end() - 3, window.log.end()),
              (Lines{"Остановлено по запросу пользователя.", "Файл w.scp не изменён.",
                     "Созданный файл w.bak удалён."}));
    EXPECT_EQ(window.calls.back(), "log");
  }
}

// The console sends what follows Ending to another stream than the log before it: each
// outcome is told once, after every line of the run's work and before its closing lines.
TEST(WatchedRun, EndingComesOnceBeforeTheLinesThatSayHowTheRunEnded) {
  struct Row {
    const char* what;
    Op fail;  // the operation that fails, or kOpenFolder for none
    int stop_at;
    RunOutcome outcome;
    Lines closing;
  };
  const Row rows[] = {
      {"done", Op::kOpenFolder, 0, RunOutcome::kDone, {"Выполнено.", "Всего битых: 1"}},
      {"failed",
       Op::kCreate,
       0,
       RunOutcome::kFailed,
       {"Ошибка: не удалось создать временный файл w.scp.varnholt-tmp: нет места на диске "
        "(код 28).",
        "Файл w.scp не изменён.", "Созданный файл w.bak удалён."}},
      {"stopped",
       Op::kOpenFolder,
       1,
       RunOutcome::kStopped,
       {"Остановлено по запросу пользователя.", "Файл w.scp не изменён.",
        "Созданный файл w.bak удалён."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::MemoryFileSystem fs;
    fs.Put("w.scp", "[A]\n\n" + H + "\nSERIAL=1\n\n");
    fs.hook = [&row](Op op, const std::string&) {
      return op == row.fail && op != Op::kOpenFolder
                 ? Status::Error(ErrorKind::kNoSpace, 28, "w.scp.varnholt-tmp")
                 : Status{};
    };
    RecordingWindow window;
    struct Ends final : RunWatcher {
      explicit Ends(const RecordingWindow& w) : window(w) {}
      void Progress(std::uint64_t, std::uint64_t) override {}
      bool StopRequested() override { return stop_at != 0; }
      void Ending(RunOutcome outcome) override { seen.emplace_back(outcome, window.log.size()); }
      const RecordingWindow& window;
      int stop_at = 0;
      std::vector<std::pair<RunOutcome, std::size_t>> seen;
    } watcher(window);
    watcher.stop_at = row.stop_at;
    EXPECT_EQ(CleaningRun("w.scp", fs, window, {.watcher = &watcher}).outcome, row.outcome);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].first, row.outcome);
    const auto told = static_cast<std::ptrdiff_t>(watcher.seen[0].second);
    EXPECT_EQ(Lines(window.log.begin() + told, window.log.end()), row.closing);
  }
  // A refused save has no closing lines: its box says it all, and Ending does not come.
  testing::MemoryFileSystem fs;
  RecordingWindow window;
  struct Never final : RunWatcher {
    void Progress(std::uint64_t, std::uint64_t) override {}
    bool StopRequested() override { return false; }
    void Ending(RunOutcome) override { ADD_FAILURE() << "Ending after a refusal"; }
  } never;
  EXPECT_EQ(CleaningRun("missing.scp", fs, window, {.watcher = &never}).outcome,
            RunOutcome::kRefused);
}

TEST(WatchedRun, CheckReportsWhatARunWouldDropAndChangesNothing) {
  testing::MemoryFileSystem fs;
  const std::string save = "[A]\n\n" + H + "\nSERIAL=1\n\n" + H + "\nMORE1=1\n\n" + H + "\n";
  fs.Put("w.scp", save);
  fs.Put("w.bak", "old backup");
  fs.Put("w.scp.varnholt-tmp", "leftover");
  const FileMap before = fs.Files();
  std::vector<Op> ops;
  fs.hook = [&ops](Op op, const std::string&) {
    ops.push_back(op);
    return Status{};
  };
  RecordingWindow window;
  const RunResult result = CleaningRun("w.scp", fs, window, {.check_only = true});
  EXPECT_EQ(result.outcome, RunOutcome::kDone);
  EXPECT_EQ(result.broken, 2);
  EXPECT_EQ(window.log, (Lines{"Проверка... Ждите...", "Найден spawn в строка [3].",
                               "Найден spawn в строка [9].", "Всего битых: 2"}));
  EXPECT_EQ(fs.Files(), before);
  for (Op op : ops) {
    EXPECT_TRUE(op == Op::kOpenFolder || op == Op::kOpen || op == Op::kRead || op == Op::kStamp ||
                op == Op::kClose)
        << testing::OpName(op);
  }
}

TEST(WatchedRun, CheckRefusesWhatTheStartButtonRefuses) {
  testing::MemoryFileSystem fs;
  fs.Put("w.txt", "[A]\n");
  RecordingWindow window;
  EXPECT_EQ(CleaningRun("w.txt", fs, window, {.check_only = true}).outcome, RunOutcome::kRefused);
  EXPECT_EQ(CleaningRun("missing.scp", fs, window, {.check_only = true}).outcome,
            RunOutcome::kRefused);
  EXPECT_TRUE(window.log.empty());
}

}  // namespace
}  // namespace varnholt
