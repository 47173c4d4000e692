// Several backups kept: the run that replaced the save renames the backup it replaced to its
// generation's name and removes the oldest beyond the count; no fault and no power loss
// loses one that should stay, and a run that did not replace the save rotates nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cleaning/names.h"
#include "cleaning/run.h"
#include "cleaning/testing/faulty_file_system.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/tests/test_files.h"

namespace varnholt {
namespace {

using testing::Fault;
using testing::FaultyFileSystem;
using testing::FileMap;
using testing::MemoryFileSystem;
using testing::Op;
using testing::RecordingWindow;

const std::string H = "[WORLDITEM I_WORLDGEM_BIT]";
const std::string kBroken = "\n\n" + H + "\nSERIAL=1\n";

// The save of day n: what the server wrote that day, with one broken section to drop.
std::string Day(int n) { return "[DAY]\nN=" + std::to_string(n) + kBroken; }
std::string CleanedDay(int n) { return "[DAY]\r\nN=" + std::to_string(n) + "\r\n\r\n"; }

RunResult Clean(FileSystem& fs, std::uint32_t keep) {
  RecordingWindow window;
  RunOptions options;
  options.keep = keep;
  return CleaningRun("w.scp", fs, window, options);
}

// The contents of w's older backups, newest first.
std::vector<std::string> Generations(const FileMap& files) {
  std::vector<std::string> found;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (IsGenerationOf("w", it->first)) found.push_back(it->second);
  }
  return found;
}

TEST(KeptBackups, FourRunsKeepingThreeLeaveTheThreeNewestOriginals) {
  MemoryFileSystem fs;
  fs.Put("w.bak", "the backup before the first run");
  for (int day = 1; day <= 4; ++day) {
    fs.Put("w.scp", Day(day));
    const RunResult result = Clean(fs, 3);
    ASSERT_EQ(result.outcome, RunOutcome::kDone) << day;
    EXPECT_TRUE(result.untidy.ok());
  }
  const FileMap files = fs.Files();
  EXPECT_EQ(files.at("w.scp"), CleanedDay(4));
  EXPECT_EQ(files.at("w.bak"), Day(4));
  EXPECT_EQ(Generations(files), (std::vector<std::string>{Day(3), Day(2)}));
  EXPECT_EQ(files.size(), 4u);  // the save, its backup and two generations: nothing else

  // Keeping one, as the window does, the previous backup goes and the generations stay.
  fs.Put("w.scp", Day(5));
  ASSERT_EQ(Clean(fs, 1).outcome, RunOutcome::kDone);
  EXPECT_EQ(fs.Files().at("w.bak"), Day(5));
  EXPECT_EQ(Generations(fs.Files()), (std::vector<std::string>{Day(3), Day(2)}));

  // Keeping two, the oldest beyond one generation go.
  fs.Put("w.scp", Day(6));
  ASSERT_EQ(Clean(fs, 2).outcome, RunOutcome::kDone);
  EXPECT_EQ(Generations(fs.Files()), (std::vector<std::string>{Day(5)}));
}

TEST(KeptBackups, ARunThatFailsOrIsRefusedRotatesNothing) {
  MemoryFileSystem memory;
  memory.Put("w.bak", Day(1));
  memory.Put("w.scp", Day(2));
  ASSERT_EQ(Clean(memory, 3).outcome, RunOutcome::kDone);
  memory.Put("w.scp", Day(3));
  const FileMap before = memory.Files();
  FaultyFileSystem failing(memory, {Op::kCreate});  // the temporary file cannot be made
  EXPECT_EQ(Clean(failing, 3).outcome, RunOutcome::kFailed);
  EXPECT_EQ(memory.Files(), before);
  RecordingWindow window;
  RunOptions options;
  options.keep = 3;
  EXPECT_EQ(CleaningRun("w.txt", memory, window, options).outcome, RunOutcome::kRefused);
}

// Every call of a run keeping three failing once and from then on: the old backups are
// never lost; where rotating or removing failed, the next run tidies up.
TEST(KeptBackups, NoFaultLosesAnOldBackup) {
  const std::string oldest = GenerationName("w", std::chrono::system_clock::time_point{});
  const std::string aside = "w.bak.varnholt-old";
  int faults = 0;
  for (bool links : {true, false}) {
    for (int op = 0; op < static_cast<int>(Op::kCount); ++op) {
      for (bool persistent : {false, true}) {
        for (int nth = 1;; ++nth) {
          const Fault fault{static_cast<Op>(op), nth, persistent, false, ErrorKind::kIo, 5};
          SCOPED_TRACE(std::string(testing::OpName(fault.op)) + " #" + std::to_string(nth) +
                       (persistent ? " persistent" : " once") + (links ? "" : " no links"));
          MemoryFileSystem memory;
          memory.set_hard_links(links);
          memory.Put(oldest, Day(0));
          memory.Put("w.bak", Day(1));
          memory.Put("w.scp", Day(2));
          ASSERT_EQ(Clean(memory, 3).outcome, RunOutcome::kDone);
          memory.Put("w.scp", Day(3));
          // Done, it retires day 2's backup and removes day 0's, the third generation.
          FaultyFileSystem fs(memory, fault);
          const RunResult result = Clean(fs, 3);
          if (!fs.fired()) {
            EXPECT_EQ(result.outcome, RunOutcome::kDone);
            EXPECT_EQ(Generations(memory.Files()), (std::vector<std::string>{Day(2), Day(1)}));
            break;
          }
          ++faults;
          FileMap files = memory.Files();
          const std::vector<std::string> kept = Generations(files);
          const bool waiting = files.count(aside) != 0 && files.at(aside) == Day(2);
          if (result.outcome == RunOutcome::kDone) {
            EXPECT_EQ(files.at("w.scp"), CleanedDay(3));
            EXPECT_EQ(files.at("w.bak"), Day(3));
            // Day 2's backup is the newest generation, or waits aside for the next run; a
            // generation that was to go may still be there.
            if (waiting) {
              EXPECT_EQ(kept, (std::vector<std::string>{Day(1), Day(0)}));
              EXPECT_FALSE(result.untidy.ok());
            } else {
              ASSERT_GE(kept.size(), 2u);
              EXPECT_EQ(kept[0], Day(2));
              EXPECT_EQ(kept[1], Day(1));
              EXPECT_EQ(kept.size() == 3, !result.untidy.ok());
            }
          } else if (files.at("w.scp") == Day(3)) {
            EXPECT_EQ(kept, (std::vector<std::string>{Day(1), Day(0)}));
            const bool put_back = files.count("w.bak") != 0 && files.at("w.bak") == Day(2);
            EXPECT_TRUE(put_back || waiting);
          }
          // One more run with nothing in the way leaves the newest originals.
          memory.Put("w.scp", Day(4));
          ASSERT_EQ(Clean(memory, 3).outcome, RunOutcome::kDone);
          files = memory.Files();
          EXPECT_EQ(files.at("w.bak"), Day(4));
          EXPECT_EQ(files.count(aside), 0u);
          const std::vector<std::string> now = Generations(files);
          ASSERT_EQ(now.size(), 2u);
          // The run with the fault replaced the save or left it: the newest generation is
          // its original (day 3) or, if it changed nothing, day 2's.
          EXPECT_TRUE(now[0] == Day(3) || now[0] == Day(2)) << now[0];
        }
      }
    }
  }
  EXPECT_GT(faults, 40);
}

// A power loss before any call of a run keeping three: the save whole, the older
// generations on disk, and the next run leaves only its own names. (The model lets any
// entry change reach the disk without any other, a rename's two halves too, so the backup
// being renamed may be lost with it: the save never is.)
TEST(KeptBackups, PowerLossAtEveryStepLeavesTheSaveAndTheOlderGenerations) {
  const std::string oldest = GenerationName("w", std::chrono::system_clock::time_point{});
  int crash_points = 0;
  for (bool links : {true, false}) {
    for (int crash_at = 1;; ++crash_at) {
      SCOPED_TRACE("crash before call " + std::to_string(crash_at) + (links ? "" : " no links"));
      MemoryFileSystem fs;
      fs.set_hard_links(links);
      fs.set_max_read(16);
      fs.Put(oldest, Day(0));
      fs.Put("w.bak", Day(1));
      fs.Put("w.scp", Day(2));
      int calls = 0;
      std::vector<FileMap> states;
      fs.hook = [&](Op, const std::string& path) {
        if (++calls == crash_at) states = fs.CrashStates();
        return calls >= crash_at ? Status::Error(ErrorKind::kIo, 5, path) : Status{};
      };
      if (Clean(fs, 3).outcome == RunOutcome::kDone) break;
      ++crash_points;
      for (const FileMap& disk : states) {
        const std::string& save = disk.at("w.scp");
        ASSERT_TRUE(save == Day(2) || save == CleanedDay(2));
        if (save == CleanedDay(2)) {
          EXPECT_EQ(disk.at("w.bak"), Day(2));
        }
        EXPECT_EQ(disk.at(oldest), Day(0));
        MemoryFileSystem after;
        for (const auto& [name, bytes] : disk) after.Put(name, bytes);
        ASSERT_EQ(Clean(after, 3).outcome, RunOutcome::kDone);
        const FileMap files = after.Files();
        EXPECT_EQ(files.at("w.scp"), CleanedDay(2));
        EXPECT_EQ(Generations(files).size() + 2, files.size());
        EXPECT_LE(Generations(files).size(), 2u);
      }
    }
  }
  EXPECT_GT(crash_points, 20);
}

}  // namespace
}  // namespace varnholt
