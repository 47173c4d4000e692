// The cleaning run with failures the fuzzer chooses: any calls of the file layer fail, once
// or from then on, a power loss may strike at any call, and a second run may start on the
// same save in the middle of it. Whatever happens, the save's path holds the whole original
// or the whole cleaned copy, once it holds the cleaned copy the backup holds the original,
// at most one of the two runs changes anything, and the next run without faults finishes
// the job.
//
// Input: a flags byte (bit 0: token mode, see ExpandTokens; bit 1: no hard links; bit 2: an
// old backup exists; bit 3: an interrupted run left its temporary file; bit 4: a write
// puts half its bytes and fails), a byte for the file's largest read, a byte for the call
// at which power is lost (0: never), a byte whose low two bits count the faults, three bytes
// per fault (call kind with bit 7 for "from then on", which call of that kind, the error),
// a byte for which write is short, with bit 5 of the flags a byte for the call of the run
// before which a second run (without faults) starts, then the save's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cleaning/run.h"
#include "cleaning/testing/faulty_file_system.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/testing/reference_model.h"
#include "fuzz/fuzz_input.h"

namespace {

using varnholt::ErrorKind;
using varnholt::RunOutcome;
using varnholt::Status;
using varnholt::fuzz::FuzzInput;
using varnholt::testing::FileMap;
using varnholt::testing::MemoryFileSystem;
using varnholt::testing::Op;

const std::string kSave = "w.scp";
const std::string kBackup = "w.bak";
const std::string kAside = "w.bak.varnholt-old";
const std::string kOlderBackup = "an older backup";

struct Error {
  ErrorKind kind;
  int code;
};
constexpr Error kErrors[] = {
    {ErrorKind::kNoSpace, 28},     {ErrorKind::kIo, 5},      {ErrorKind::kAccessDenied, 13},
    {ErrorKind::kAccessDenied, 1}, {ErrorKind::kOther, 18},  {ErrorKind::kBusy, 16},
    {ErrorKind::kNotFound, 2},     {ErrorKind::kExists, 17}, {ErrorKind::kReadOnlyFs, 30},
    {ErrorKind::kTaken, 0},
};

struct PlannedFault {
  Op op;
  int nth;
  bool persistent;
  Error error;
};

// What a folder may hold at any moment, power loss included.
void CheckWhole(const FileMap& disk, const std::string& original, const std::string& cleaned,
                const char* when) {
  for (const auto& [name, bytes] : disk) {
    // The previous backup, set aside while a run works, may wait beside its name.
    FUZZ_CHECK(name == kSave || name == kBackup || name == varnholt::TempPathFor(kSave) ||
                   (name == kAside && bytes == kOlderBackup),
               std::string(when) + ": left behind: " + name);
  }
  const auto save = disk.find(kSave);
  FUZZ_CHECK(save != disk.end(), std::string(when) + ": the save is gone");
  FUZZ_CHECK(save->second == original || save->second == cleaned,
             std::string(when) + ": the save is neither the original nor the cleaned copy");
  if (save->second != original) {
    const auto backup = disk.find(kBackup);
    FUZZ_CHECK(backup != disk.end() && backup->second == original,
               std::string(when) + ": the save is cleaned but the original is not in the backup");
  }
}

// A later run without faults cleans what the folder holds and leaves nothing behind.
void CheckNextRunFinishes(const FileMap& disk) {
  MemoryFileSystem fs;
  for (const auto& [name, bytes] : disk) fs.Put(name, bytes);
  const std::string current = disk.at(kSave);
  varnholt::testing::RecordingWindow window;
  FUZZ_CHECK(varnholt::CleaningRun(kSave, fs, window) == RunOutcome::kDone);
  const FileMap expected = {{kSave, varnholt::reference::CleanReference(current).bytes},
                            {kBackup, current}};
  FUZZ_CHECK(fs.Files() == expected, "the next run did not finish the job");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::size_t max_read = input.Size();
  const int crash_at = input.Byte();
  std::vector<PlannedFault> plan(input.Byte() % 4);
  for (PlannedFault& f : plan) {
    const std::uint8_t kind = input.Byte();
    f.op = static_cast<Op>((kind & 0x7F) % static_cast<int>(Op::kCount));
    f.persistent = (kind & 0x80) != 0;
    f.nth = 1 + input.Byte() % 64;
    f.error = kErrors[input.Byte() % std::size(kErrors)];
  }
  varnholt::testing::Fault short_write;  // no fault unless asked for
  const int short_nth = 1 + input.Byte() % 16;
  if (flags & 16) {
    short_write = {Op::kWrite, short_nth, false, true, ErrorKind::kShortWrite, 0};
  }
  // From the run's third call: before it opens the save (its second, after the folder), the
  // second run is just the run before it.
  const int second_at = (flags & 32) ? 3 + input.Byte() % 64 : 0;
  const std::string original =
      (flags & 1) ? varnholt::fuzz::ExpandTokens(input.Rest()) : std::string(input.Rest());
  const varnholt::reference::Cleaned reference = varnholt::reference::CleanReference(original);
  const std::string& cleaned = reference.bytes;

  MemoryFileSystem memory;
  memory.set_hard_links((flags & 2) == 0);
  memory.set_max_read(max_read);
  memory.Put(kSave, original);
  if (flags & 4) memory.Put(kBackup, kOlderBackup);
  if (flags & 8) memory.Put(varnholt::TempPathFor(kSave), "half of an interrupted run");
  const FileMap before = memory.Files();
  const varnholt::FileStamp stamp = memory.Stamp(kSave).value();

  int calls = 0;
  int per_op[static_cast<int>(Op::kCount)] = {};
  std::vector<FileMap> crash_states;
  bool in_second = false;
  bool locked = false;    // the run holds the save's lock
  bool changing = false;  // the run has come to its first change, the leftover's removal
  bool second_ran = false;
  bool second_first = false;  // the second run started before the run took the save
  RunOutcome second_outcome = RunOutcome::kRefused;
  varnholt::testing::RecordingWindow second;
  FileMap before_second, after_second;
  varnholt::FileStamp stamp_before_second, stamp_after_second;
  memory.hook = [&](Op op, const std::string& path) -> Status {
    if (in_second) return {};
    if (++calls == second_at) {
      second_ran = true;
      second_first = !locked;
      in_second = true;
      before_second = memory.Files();
      stamp_before_second = memory.Stamp(kSave).value();
      second_outcome = varnholt::CleaningRun(kSave, memory, second);
      after_second = memory.Files();
      stamp_after_second = memory.Stamp(kSave).value();
      in_second = false;
    }
    if (calls == crash_at) crash_states = memory.CrashStates();
    if (op == Op::kDelete) changing = true;
    const int n = ++per_op[static_cast<int>(op)];
    for (const PlannedFault& f : plan) {
      if (f.op == op && (n == f.nth || (f.persistent && n > f.nth))) {
        return Status::Error(f.error.kind, f.error.code, path, "injected");
      }
    }
    if (op == Op::kLock) locked = true;
    return {};
  };
  varnholt::testing::FaultyFileSystem fs(memory, short_write);
  varnholt::testing::RecordingWindow window;
  const RunOutcome outcome = varnholt::CleaningRun(kSave, fs, window);
  memory.hook = nullptr;

  const FileMap after = memory.Files();
  // What the run found once it could take the save, and must leave unless it replaces it.
  FileMap base = before;
  varnholt::FileStamp base_stamp = stamp;
  if (second_first) {
    // The second run had the save to itself: it finished, and the run must find the save
    // changed once it takes it.
    FUZZ_CHECK(second_outcome == RunOutcome::kDone);
    FUZZ_CHECK(second.log == varnholt::reference::SuccessLog("w", reference));
    FUZZ_CHECK((after_second == FileMap{{kBackup, original}, {kSave, cleaned}}));
    FUZZ_CHECK(outcome != RunOutcome::kDone, "both runs finished");
    base = after_second;
    base_stamp = stamp_after_second;
  } else if (second_ran) {
    FUZZ_CHECK(second_outcome == RunOutcome::kFailed);
    FUZZ_CHECK((second.log ==
                std::vector<std::string>{
                    "Ошибка: не удалось заблокировать w.scp: сохранение обрабатывает другой "
                    "запуск.",
                    "Файл w.scp не изменён."}),
               "the second run's log");
    FUZZ_CHECK(after_second == before_second && stamp_after_second == stamp_before_second,
               "the second run changed something");
  }
  CheckWhole(after, original, cleaned, "after the run");
  for (const FileMap& disk : crash_states) CheckWhole(disk, original, cleaned, "power lost");
  for (const FileMap& disk : memory.CrashStates()) {
    CheckWhole(disk, original, cleaned, "power lost at the end");
  }

  const bool delete_fails = std::any_of(plan.begin(), plan.end(),
                                        [](const PlannedFault& f) { return f.op == Op::kDelete; });
  // A run that stops before its first change (refused, or without the save's lock) touches
  // nothing, a leftover of an earlier run included; one that gets there removes it.
  if (!changing) FUZZ_CHECK(after == base, "a run touched the folder before its first change");
  FUZZ_CHECK(!changing || after.count(varnholt::TempPathFor(kSave)) == 0 || delete_fails,
             "the temporary file was left behind though it could be deleted");

  const auto done = std::find(window.log.begin(), window.log.end(), "Выполнено.");
  switch (outcome) {
    case RunOutcome::kRefused:
      FUZZ_CHECK(after == base, "a refused run touched the folder");
      FUZZ_CHECK(window.calls.size() == 3 && window.calls.back() == "unlock");
      break;
    case RunOutcome::kDone:
      FUZZ_CHECK(after.at(kSave) == cleaned && after.at(kBackup) == original);
      // The previous backup goes once the save is replaced, where it can be deleted.
      FUZZ_CHECK(
          after.size() == 2 || (after.size() == 3 && after.count(kAside) == 1 && delete_fails),
          "a finished run left its temporary file or the previous backup");
      FUZZ_CHECK(window.log == varnholt::reference::SuccessLog("w", reference));
      break;
    case RunOutcome::kFailed: {
      FUZZ_CHECK(done == window.log.end(), "a failed run said it was done");
      // The closing lines: why, what became of the save and, where the run failed before
      // the replace, what became of the backups its log said it changed.
      FUZZ_CHECK(window.log.size() >= 2);
      const std::string& told = window.log.back();
      const bool about_backups =
          told.starts_with("Прежний файл ") || told.starts_with("Созданный файл ");
      FUZZ_CHECK(window.log.size() >= (about_backups ? 3u : 2u));
      const std::size_t closing = about_backups ? 3 : 2;
      const std::string& why = window.log[window.log.size() - closing];
      FUZZ_CHECK(why.starts_with("Ошибка: не удалось "), why);
      const std::string& last = window.log[window.log.size() - closing + 1];
      if (last == "Файл w.scp не изменён.") {
        FUZZ_CHECK(after.at(kSave) == base.at(kSave));
        FUZZ_CHECK(memory.Stamp(kSave).value() == base_stamp, "an unchanged save was rewritten");
        const auto said = [&](const char* line) {
          return std::find(window.log.begin(), window.log.end(), line) != window.log.end();
        };
        const bool said_aside = said("Удалён старый w.bak"), said_made = said("Создан w.bak");
        // The folder as the run found it, the previous backup under its name; unless the
        // putting back itself failed, when it waits beside it.
        const bool undo_failed = std::any_of(plan.begin(), plan.end(), [](const PlannedFault& f) {
          return f.op == Op::kDelete || f.op == Op::kRename;
        });
        if (!undo_failed) {
          FUZZ_CHECK(after.count(kAside) == 0, "the previous backup was left aside");
          FUZZ_CHECK(after.count(kBackup) == base.count(kBackup) &&
                         (after.count(kBackup) == 0 || after.at(kBackup) == base.at(kBackup)),
                     "the previous backup was not kept");
          const std::string expected = !said_aside ? ""
                                       : base.count(kBackup)
                                           ? "Прежний файл w.bak возвращён на место."
                                       : said_made ? "Созданный файл w.bak удалён."
                                                   : "";
          FUZZ_CHECK(about_backups ? told == expected : expected.empty(),
                     "the line about the backups: " + told);
        } else {
          // Only what the log said the run changed is told again, and as it is.
          FUZZ_CHECK(!about_backups || said_aside, told);
          FUZZ_CHECK(!told.starts_with("Созданный файл ") || said_made, told);
          FUZZ_CHECK(told != "Прежний файл w.bak не удалось вернуть: он остался как "
                             "w.bak.varnholt-old." ||
                         after.count(kAside) == 1,
                     told);
        }
      } else {
        FUZZ_CHECK(!about_backups, "a line about the backups after the replace: " + told);
        FUZZ_CHECK(last.starts_with("Файл w.scp уже заменён очищенной копией"), last);
        FUZZ_CHECK(after.at(kSave) == cleaned && after.at(kBackup) == original);
      }
      break;
    }
    case RunOutcome::kStopped:
      FUZZ_CHECK(false, "a run with no watcher said it was stopped");
      break;
  }

  CheckNextRunFinishes(after);
  for (const FileMap& disk : crash_states) CheckNextRunFinishes(disk);
  return 0;
}
