// The run meets every failure the file layer can give, at every call, and a power loss at
// every step; the save's contents must survive all of it.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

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
const std::string kOriginal =
    "[A]\nX=1\n\n" + H + "\nMORE1=1\n\n" + H + "\nSERIAL=2\n\n[B]\nlast line of the save\n";
const std::string kCleaned =
    "[A]\r\nX=1\r\n\r\n" + H + "\r\nMORE1=1\r\n\r\n[B]\r\nlast line of the save\r\n";
const std::string kOldBackup = "the backup of the run before";

struct Injected {
  const char* name;
  ErrorKind kind;
  int code;
  bool short_write;
};

constexpr Injected kErrors[] = {
    {"ENOSPC", ErrorKind::kNoSpace, 28, false},
    {"EIO", ErrorKind::kIo, 5, false},
    {"EACCES", ErrorKind::kAccessDenied, 13, false},
    {"EPERM", ErrorKind::kAccessDenied, 1, false},
    {"EXDEV", ErrorKind::kOther, 18, false},
    {"short write", ErrorKind::kShortWrite, 0, true},
};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What must hold after a run with a fault, whatever the fault was. files: the folder after
// the run, by name.
void ExpectNothingLost(RunOutcome outcome, const FileMap& files, const RecordingWindow& window,
                       const Fault& fault) {
  const auto save = files.find("w.scp");
  ASSERT_NE(save, files.end()) << "the save is gone";
  const auto backup = files.find("w.bak");
  // The previous backup, set aside while the run worked: left there only when the run
  // could not put it back, or take it away once done, for the next run to tidy up.
  const auto aside = files.find("w.bak.varnholt-old");
  if (aside != files.end()) {
    EXPECT_EQ(aside->second, kOldBackup);
    EXPECT_TRUE(fault.op == Op::kRename || fault.op == Op::kDelete) << "left behind: the aside";
  }
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(name == "w.scp" || name == "w.bak" || name == "w.bak.varnholt-old")
        << "left behind: " << name;
  }
  switch (outcome) {
    case RunOutcome::kRefused:
      EXPECT_EQ(save->second, kOriginal);
      ASSERT_NE(backup, files.end());
      EXPECT_EQ(backup->second, kOldBackup);
      EXPECT_EQ(window.calls.size(), 3u);
      return;
    case RunOutcome::kDone:
      EXPECT_EQ(save->second, kCleaned);
      ASSERT_NE(backup, files.end());
      EXPECT_EQ(backup->second, kOriginal);
      EXPECT_FALSE(Contains(window.log, "Файл w.scp не изменён."));
      EXPECT_EQ(window.log.back(), "Всего битых: 1");
      return;
    case RunOutcome::kStopped:
      ADD_FAILURE() << "a run with no watcher was stopped";
      return;
    case RunOutcome::kFailed:
      break;
  }
  EXPECT_FALSE(Contains(window.log, "Выполнено."));
  // The closing lines: why, what became of the save and, where the run said it set the
  // previous backup aside and did not get to the replace, what became of that.
  const bool says_aside = save->second == kOriginal && Contains(window.log, "Удалён старый w.bak");
  const std::size_t closing = says_aside ? 3 : 2;
  ASSERT_GE(window.log.size(), closing);
  const std::string& why = window.log[window.log.size() - closing];
  EXPECT_EQ(why.rfind("Ошибка: не удалось ", 0), 0u) << why;
  if (fault.native_code != 0 && !fault.short_write) {
    EXPECT_NE(why.find("(код " + std::to_string(fault.native_code) + ")"), std::string::npos)
        << why;
  }
  if (save->second == kCleaned) {
    // Only the folder's flush after the replace can fail this late.
    EXPECT_EQ(fault.op, Op::kSyncFolder);
    EXPECT_EQ(window.log.back().rfind("Файл w.scp уже заменён очищенной копией", 0), 0u);
    ASSERT_NE(backup, files.end());
    EXPECT_EQ(backup->second, kOriginal);
  } else {
    EXPECT_EQ(save->second, kOriginal);
    EXPECT_EQ(window.log[window.log.size() - closing + 1], "Файл w.scp не изменён.");
    // The folder as the run found it: the previous backup under its name, or waiting
    // beside it where putting it back failed; and the log says which.
    if (aside == files.end()) {
      ASSERT_NE(backup, files.end());
      EXPECT_EQ(backup->second, kOldBackup);
      if (says_aside) {
        EXPECT_EQ(window.log.back(), "Прежний файл w.bak возвращён на место.");
      }
    } else {
      EXPECT_EQ(backup, files.end());
      EXPECT_TRUE(says_aside);
      EXPECT_EQ(window.log.back(),
                "Прежний файл w.bak не удалось вернуть: он остался как w.bak.varnholt-old.");
    }
  }
}

// Fails the nth call of each kind for every n the run reaches, once and from then on, with
// every error, on a file system with and without hard links.
TEST(RunFaults, EveryErrorAtEveryCallLosesNothing) {
  int faults = 0;
  for (bool links : {true, false}) {
    for (int op = 0; op < static_cast<int>(Op::kCount); ++op) {
      for (const Injected& error : kErrors) {
        if (error.short_write && static_cast<Op>(op) != Op::kWrite) continue;
        for (bool persistent : {false, true}) {
          for (int nth = 1;; ++nth) {
            const Fault fault{static_cast<Op>(op), nth,        persistent,
                              error.short_write,   error.kind, error.code};
            SCOPED_TRACE(std::string(testing::OpName(fault.op)) + " #" + std::to_string(nth) + " " +
                         error.name + (persistent ? " persistent" : " once") +
                         (links ? "" : " no links"));
            MemoryFileSystem memory;
            memory.set_hard_links(links);
            memory.set_max_read(16);  // many reads, so every one of them gets its turn
            memory.Put("w.scp", kOriginal);
            memory.Put("w.bak", kOldBackup);
            const Result<FileStamp> before = memory.Stamp("w.scp");
            FaultyFileSystem fs(memory, fault);
            RecordingWindow window;
            const RunOutcome outcome = CleaningRun("w.scp", fs, window);
            if (!fs.fired()) {
              EXPECT_EQ(outcome, RunOutcome::kDone);
              break;
            }
            ++faults;
            ExpectNothingLost(outcome, memory.Files(), window, fault);
            if (outcome != RunOutcome::kDone && memory.Get("w.scp") == kOriginal) {
              // Untouched means untouched: not rewritten with the same bytes either; and the
              // previous backup a file of its own, not a second name of the save.
              EXPECT_EQ(memory.Stamp("w.scp").value(), before.value());
              if (memory.Get("w.bak")) {
                EXPECT_NE(memory.Stamp("w.bak").value().file_id, before.value().file_id);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(faults, 400);
  std::printf("faults injected: %d\n", faults);
}

// The same walk through the platform's real file layer, one error kind per call.
TEST(RunFaults, RealFilesSurviveEveryFailedCall) {
  int faults = 0;
  std::set<Op> fired;
  for (int op = 0; op < static_cast<int>(Op::kCount); ++op) {
    for (bool short_write : {false, true}) {
      if (short_write && static_cast<Op>(op) != Op::kWrite) continue;
      for (int nth = 1;; ++nth) {
        const Fault fault{static_cast<Op>(op), nth, false, short_write, ErrorKind::kIo, 5};
        SCOPED_TRACE(std::string(testing::OpName(fault.op)) + " #" + std::to_string(nth) +
                     (short_write ? " short write" : ""));
        testing::TempFolder dir;
        dir.Write("w.scp", kOriginal);
        dir.Write("w.bak", kOldBackup);
        FaultyFileSystem fs(PlatformFileSystem(), fault);
        RecordingWindow window;
        const RunOutcome outcome = CleaningRun(dir.Path("w.scp"), fs, window);
        if (!fs.fired()) break;
        ++faults;
        fired.insert(fault.op);
        FileMap files;
        for (const std::string& name : dir.Names()) files[name] = *dir.Read(name);
        ExpectNothingLost(outcome, files, window, fault);
      }
    }
  }
  // A walk that stops at a call that never fired proves nothing of the calls after it: every
  // kind of call the run makes (all but the listing, which only keeping more backups needs)
  // must have failed somewhere, and many calls in all.
  for (int op = 0; op < static_cast<int>(Op::kCount); ++op) {
    if (static_cast<Op>(op) == Op::kList) continue;
    EXPECT_EQ(fired.count(static_cast<Op>(op)), 1u) << testing::OpName(static_cast<Op>(op));
  }
  EXPECT_GT(faults, 20);
  std::printf("faults injected: %d\n", faults);
}

// A failed allocation at any call after the trial open, of a clean or a check, ends the run
// as a failed call does: the temporary file removed, the lock released, the save as it was
// (or, after the replace, cleaned) and the reason in the log.
TEST(RunFaults, AFailedAllocationAtEveryCallEndsTheRunAsAFailure) {
  for (bool check : {false, true}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE((check ? "check, call " : "clean, call ") + std::to_string(nth));
      MemoryFileSystem fs;
      fs.set_max_read(16);
      fs.Put("w.scp", kOriginal);
      fs.Put("w.bak", kOldBackup);
      RecordingWindow window;
      int calls = 0;
      fs.hook = [&](Op, const std::string&) -> Status {
        // The window's log is cleared right after the trial open.
        if (window.calls.size() >= 2 && ++calls == nth) throw std::bad_alloc();
        return {};
      };
      RunOptions options;
      options.check_only = check;
      const RunOutcome outcome = CleaningRun("w.scp", fs, window, options).outcome;
      fs.hook = nullptr;
      if (calls < nth) {
        EXPECT_EQ(outcome, RunOutcome::kDone);
        EXPECT_GT(nth, 5);  // the save read in many small reads, every one a call
        break;
      }
      if (outcome == RunOutcome::kDone) {
        // Only the letting go of the save, once the run was done, met the failure; a file
        // that was only read loses nothing by it.
        EXPECT_EQ(window.log.back().rfind("Всего битых: ", 0), 0u);
        EXPECT_EQ(fs.Files(), check ? (FileMap{{"w.bak", kOldBackup}, {"w.scp", kOriginal}})
                                    : (FileMap{{"w.bak", kOriginal}, {"w.scp", kCleaned}}));
        continue;
      }
      EXPECT_EQ(outcome, RunOutcome::kFailed);
      const FileMap files = fs.Files();
      // The previous backup, where the run said it set it aside, is back under its name;
      // unless memory ran short in the replace, which may have been done: then it stays
      // beside the run's own backup for the next run, and nothing is said of either.
      const bool back = files.at("w.scp") == kOriginal &&
                        Contains(window.log, "Удалён старый w.bak") &&
                        files.count("w.bak.varnholt-old") == 0;
      const std::size_t closing = back ? 3 : 2;
      ASSERT_GE(window.log.size(), closing);
      EXPECT_EQ(window.log[window.log.size() - closing],
                check ? "Ошибка: не удалось проверить w.scp: недостаточно памяти."
                      : "Ошибка: не удалось очистить w.scp: недостаточно памяти.");
      EXPECT_EQ(files.count("w.scp.varnholt-tmp"), 0u);
      if (files.at("w.scp") == kOriginal) {
        EXPECT_EQ(window.log[window.log.size() - closing + 1], "Файл w.scp не изменён.");
        if (back) {
          EXPECT_EQ(window.log.back(), "Прежний файл w.bak возвращён на место.");
          EXPECT_EQ(files.at("w.bak"), kOldBackup);
        }
      } else {
        EXPECT_EQ(files.at("w.scp"), kCleaned);
        EXPECT_EQ(files.at("w.bak"), kOriginal);
      }
      EXPECT_TRUE(fs.LockSave("w.scp").ok());
    }
  }
}

// Memory run short in the release after a failure, at each of its undos: the release tries
// once more from the stage the first try left, so the folder ends as the run found it, and
// the log says so. The first try's allocation fails before its call does anything.
TEST(RunFaults, AFailedAllocationInTheUndoIsTriedOnceMore) {
  const struct {
    const char* what;
    Op op;
    const char* file;
    int nth;  // that call of the run's on that file
  } rows[] = {
      {"removing the temporary file", Op::kDelete, "w.scp.varnholt-tmp", 2},  // 1st: a leftover
      {"removing the run's backup", Op::kDelete, "w.bak", 1},
      {"putting the previous backup back", Op::kRename, "w.bak.varnholt-old", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem fs;
    fs.Put("w.scp", kOriginal);
    fs.Put("w.bak", kOldBackup);
    int calls = 0;
    fs.hook = [&](Op op, const std::string& path) -> Status {
      if (op == Op::kWrite) return Status::Error(ErrorKind::kNoSpace, 28, path);
      if (op == row.op && path == row.file && ++calls == row.nth) throw std::bad_alloc();
      return {};
    };
    RecordingWindow window;
    EXPECT_EQ(CleaningRun("w.scp", fs, window), RunOutcome::kFailed);
    fs.hook = nullptr;
    EXPECT_EQ(calls, row.nth + 1);  // tried again
    EXPECT_EQ(fs.Files(), (FileMap{{"w.bak", kOldBackup}, {"w.scp", kOriginal}}));
    ASSERT_GE(window.log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(window.log.end() - 3, window.log.end()),
              (std::vector<std::string>{
                  "Ошибка: не удалось записать w.scp.varnholt-tmp: нет места на диске (код 28).",
                  "Файл w.scp не изменён.", "Прежний файл w.bak возвращён на место."}));
    EXPECT_TRUE(fs.LockSave("w.scp").ok());
  }
}

// What a power loss now could leave must be a whole save, and the original must be in the
// backup once the save is cleaned; one more run then finishes the job.
void ExpectWholeAfterPowerLoss(const FileMap& disk) {
  const auto save = disk.find("w.scp");
  ASSERT_NE(save, disk.end());
  ASSERT_TRUE(save->second == kOriginal || save->second == kCleaned) << save->second;
  if (save->second == kCleaned) {
    EXPECT_EQ(disk.at("w.bak"), kOriginal);
  }
  MemoryFileSystem after;
  for (const auto& [name, bytes] : disk) after.Put(name, bytes);
  RecordingWindow again;
  EXPECT_EQ(CleaningRun("w.scp", after, again), RunOutcome::kDone);
  EXPECT_EQ(after.Files(), (FileMap{{"w.bak", save->second}, {"w.scp", kCleaned}}));
}

// A power loss before any call of the run: what reaches the disk is each file's data as
// last flushed, under the folder's entries as last flushed plus any subset of the later
// changes to them. The save must
// be whole, original or cleaned, and once cleaned the original must be in the backup; the
// next run then cleans up after the interrupted one.
TEST(RunFaults, PowerLossAtEveryStepLeavesAWholeSave) {
  int crash_points = 0;
  for (bool links : {true, false}) {
    for (int crash_at = 1;; ++crash_at) {
      SCOPED_TRACE("crash before call " + std::to_string(crash_at) + (links ? "" : " no links"));
      MemoryFileSystem fs;
      fs.set_hard_links(links);
      fs.set_max_read(16);
      fs.Put("w.scp", kOriginal);
      fs.Put("w.bak", kOldBackup);
      int calls = 0;
      std::vector<FileMap> states;
      fs.hook = [&](Op, const std::string& path) {
        if (++calls == crash_at) states = fs.CrashStates();
        // After the crash nothing more happens.
        return calls >= crash_at ? Status::Error(ErrorKind::kIo, 5, path) : Status{};
      };
      RecordingWindow window;
      if (CleaningRun("w.scp", fs, window) == RunOutcome::kDone) break;
      ++crash_points;
      for (const FileMap& disk : states) ExpectWholeAfterPowerLoss(disk);
    }
  }
  EXPECT_GT(crash_points, 20);
  std::printf("crash points: %d\n", crash_points);
}

// A second run started before each call of a first one on the same save, power lost at any
// call of either. At most one of them changes the save: until the first takes the save's
// lock the second may take it and finish, and the first must then find the save changed
// and stop; from then on the second must stop at once, touch nothing and say so.
TEST(RunFaults, SecondRunAtEveryStepOfAFirstChangesNothing) {
  int start_points = 0;
  for (bool links : {true, false}) {
    // From the first run's third call: started before the first opens the save (its second
    // call, after the folder), the second run is just the run before it.
    for (int start_at = 3;; ++start_at) {
      SCOPED_TRACE("second run before call " + std::to_string(start_at) +
                   (links ? "" : " no links"));
      MemoryFileSystem fs;
      fs.set_hard_links(links);
      fs.Put("w.scp", kOriginal);
      fs.Put("w.bak", kOldBackup);
      int calls = 0;
      bool in_second = false;
      bool started = false;
      bool first_locked = false;
      bool second_first = false;  // the second run came before the first took the lock
      std::vector<FileMap> states;
      FileMap before_second, after_second;
      FileStamp stamp_before_second, stamp_after_second;
      RecordingWindow second;
      RunOutcome second_outcome = RunOutcome::kRefused;
      fs.hook = [&](Op op, const std::string&) {
        for (FileMap& disk : fs.CrashStates()) states.push_back(std::move(disk));
        if (in_second) return Status{};
        if (++calls == start_at) {
          started = true;
          second_first = !first_locked;
          in_second = true;
          before_second = fs.Files();
          stamp_before_second = fs.Stamp("w.scp").value();
          second_outcome = CleaningRun("w.scp", fs, second);
          after_second = fs.Files();
          stamp_after_second = fs.Stamp("w.scp").value();
          in_second = false;
        }
        if (op == Op::kLock) first_locked = true;
        return Status{};
      };
      RecordingWindow first;
      const RunOutcome first_outcome = CleaningRun("w.scp", fs, first);
      fs.hook = nullptr;
      if (!started) break;
      ++start_points;

      const FileMap done = {{"w.bak", kOriginal}, {"w.scp", kCleaned}};
      EXPECT_EQ(fs.Files(), done);
      if (second_first) {
        EXPECT_EQ(second_outcome, RunOutcome::kDone);
        EXPECT_EQ(after_second, done);
        EXPECT_EQ(first_outcome, RunOutcome::kFailed);
        EXPECT_EQ(first.log, (std::vector<std::string>{
                                 "Ошибка: не удалось проверить w.scp: файл изменён другой "
                                 "программой во время проверки.",
                                 "Файл w.scp не изменён."}));
      } else {
        EXPECT_EQ(second_outcome, RunOutcome::kFailed);
        EXPECT_EQ(second.log,
                  (std::vector<std::string>{"Ошибка: не удалось заблокировать w.scp: сохранение "
                                            "обрабатывает другой запуск.",
                                            "Файл w.scp не изменён."}));
        EXPECT_EQ(after_second, before_second);
        // Not rewritten with the same bytes either.
        EXPECT_EQ(stamp_after_second, stamp_before_second);
        EXPECT_EQ(second.calls,
                  (std::vector<std::string>{"lock", "clear", "unlock", "log", "log"}));
        EXPECT_EQ(first_outcome, RunOutcome::kDone);
        EXPECT_EQ(first.log.back(), "Всего битых: 1");
      }
      for (const FileMap& disk : states) ExpectWholeAfterPowerLoss(disk);
    }
  }
  EXPECT_GT(start_points, 20);
  std::printf("second runs started: %d\n", start_points);
}

}  // namespace
}  // namespace varnholt
