#include "cleaning/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cleaning/testing/faulty_file_system.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/tests/test_files.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace varnholt {
namespace {

using testing::RecordingWindow;
using testing::TempFolder;
using Lines = std::vector<std::string>;
using testing::FileMap;

const std::string H = "[WORLDITEM I_WORLDGEM_BIT]";

// The whole log of a finished run that dropped the sections at these header lines.
Lines SuccessLog(const std::vector<long long>& dropped) {
  Lines log = {"Удалён старый sphereworld.bak", "Создан sphereworld.bak", "Проверка... Ждите..."};
  for (long long n : dropped)
    log.push_back("Найден spawn в строка [" + std::to_string(n) + "]: удалён.");
  log.push_back("Выполнено.");
  log.push_back("Всего битых: " + std::to_string(dropped.size()));
  return log;
}

// The path of a file inside dir, "/" written as the platform's separator.
std::string PlatformPath(const TempFolder& dir, const std::string& inside) {
  std::string path = dir.Path(inside);
  for (char& c : path) {
    if (c == '/') c = kFolderSeparator;
  }
  return path;
}

// The cleaning itself has its table in stream_test.cc; here the run around it: a save with
// thousands of sections in a row, every seventh kept (more drops in one buffer than the
// cleaner holds back), in its LF and CR LF forms, through real files: the cleaned copy in
// the save, the original in the backup, nothing else left, and a log that names every drop
// in order.
TEST(CleaningRun, CleansTheSaveAndLogsEveryDroppedSection) {
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    std::string save, cleaned;
    std::vector<long long> dropped;
    long long line = 1;
    for (int i = 0; i < 3000; ++i) {
      if (i % 7 == 3) {
        const std::string more = "MORE1=" + std::to_string(i);
        save += H + eol + more + eol + eol;
        cleaned += H + "\r\n" + more + "\r\n\r\n";
        line += 3;
      } else {
        save += H + eol + eol;
        dropped.push_back(line);
        line += 2;
      }
    }
    save += "end" + eol;
    cleaned += "end\r\n";
    TempFolder dir;
    dir.Write("sphereworld.scp", save);
    RecordingWindow window;
    EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window),
              RunOutcome::kDone);
    EXPECT_EQ(dir.Read("sphereworld.scp"), cleaned);
    EXPECT_EQ(dir.Read("sphereworld.bak"), save);
    EXPECT_EQ(dir.Names(), (Lines{"sphereworld.bak", "sphereworld.scp"}));
    EXPECT_EQ(window.log, SuccessLog(dropped));
  }
}

// A spawn section whose scanned lines hold more than the run may hold (lowered here to 1
// MiB) fails the run as a failed read does: it says so with the bound, leaves the save as it
// was and lets go of it. (What the cleaning does with long lines: stream_test.cc.)
TEST(CleaningRun, AnOverlargeSectionFailsTheRunAndLeavesTheSave) {
  const std::string big(std::size_t{3} << 20, 'a');
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string save = H + eol + "MORE1=1" + eol + "DESC=" + big + eol + eol;
    for (std::size_t max_read : {std::size_t{1} << 20, std::size_t{4093}}) {
      SCOPED_TRACE(std::string(eol == "\n" ? "LF" : "CR LF") + ", reads of " +
                   std::to_string(max_read));
      testing::MemoryFileSystem fs;
      fs.Put("sphereworld.scp", save);
      fs.set_max_read(max_read);
      RecordingWindow window;
      RunOptions options;
      options.held_section_mib = 1;
      EXPECT_EQ(CleaningRun("sphereworld.scp", fs, window, options).outcome, RunOutcome::kFailed);
      EXPECT_EQ(fs.Files(), (FileMap{{"sphereworld.scp", save}}));
      ASSERT_GE(window.log.size(), 3u);
      EXPECT_EQ(
          Lines(window.log.end() - 3, window.log.end()),
          (Lines{"Ошибка: не удалось прочитать sphereworld.scp: секция spawn занимает "
                 "больше 1 МиБ.",
                 "Файл sphereworld.scp не изменён.", "Созданный файл sphereworld.bak удалён."}));
      EXPECT_TRUE(fs.LockSave("sphereworld.scp").ok());  // released
    }
  }
}

TEST(CleaningRun, TalksToTheWindowInOrder) {
  TempFolder dir;
  dir.Write("sphereworld.scp", H + "\n\n");
  RecordingWindow window;
  window.log = {"old line"};
  (void)CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window);
  EXPECT_EQ(window.calls,
            (Lines{"lock", "clear", "log", "log", "log", "log", "unlock", "log", "log"}));
}

TEST(CleaningRun, RefusesWhatItCannotOpenAndTouchesNothing) {
  const struct {
    const char* name;
    const char* path;  // inside the folder
  } rows[] = {
      {"missing file", "sphereworld.scp"},
      {"a folder named like a save", "folder.scp"},
      {"extension is not exactly scp", "world.bak"},
      {"a dot in a folder name", "My.Saves/world.scp"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder dir;
    std::filesystem::create_directories(dir.dir() / "folder.scp");
    std::filesystem::create_directories(dir.dir() / "My.Saves");
    dir.Write("world.bak", "precious");
    dir.Write("My.Saves/world.scp", "precious too");
    const Lines before = dir.Names();
    const std::string path = PlatformPath(dir, row.path);
    RecordingWindow window;
    window.log = {"kept"};
    EXPECT_EQ(CleaningRun(path, PlatformFileSystem(), window), RunOutcome::kRefused);
    EXPECT_EQ(window.calls,
              (Lines{"lock", "box Ошибка: Файл не найден, или нет доступа.", "unlock"}));
    EXPECT_EQ(window.log, Lines{"kept"});
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(dir.Read("world.bak"), "precious");
    EXPECT_EQ(dir.Read("My.Saves/world.scp"), "precious too");
  }
}

// The window's rule refuses a dot before the file name; under the command's the same save
// is cleaned, and its backup named from the file name up to its last dot.
TEST(CleaningRun, SplitsThePathByTheRuleItIsGiven) {
  const struct {
    const char* save;  // inside the folder
    const char* backup;
  } rows[] = {
      {"my.shard/world.v2.scp", "my.shard/world.v2.bak"},
      {"my.shard/WORLD.SCP", "my.shard/WORLD.bak"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.save);
    TempFolder dir;
    std::filesystem::create_directories(dir.dir() / "my.shard");
    dir.Write(row.save, "[A]\n" + H + "\n\n");
    const std::string path = PlatformPath(dir, row.save);
    RecordingWindow window;
    EXPECT_EQ(CleaningRun(path, PlatformFileSystem(), window), RunOutcome::kRefused);
    EXPECT_EQ(dir.Read(row.save), "[A]\n" + H + "\n\n");

    RunOptions command;
    command.rule = SaveRule::kCommand;
    RecordingWindow face;
    EXPECT_EQ(CleaningRun(path, PlatformFileSystem(), face, command).outcome, RunOutcome::kDone);
    EXPECT_EQ(dir.Read(row.save), "[A]\r\n");
    EXPECT_EQ(dir.Read(row.backup), "[A]\n" + H + "\n\n");
    const std::string save_name = std::filesystem::path(row.save).filename().string();
    const std::string backup_name = std::filesystem::path(row.backup).filename().string();
    ASSERT_GE(face.log.size(), 2u);
    EXPECT_EQ(face.log[1], "Создан " + backup_name);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.dir() / "my.shard")) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{save_name, backup_name}));
  }
}

TEST(CleaningRun, ReplacesTheOldBackupAndRemovesOnlyItsOwnLeftovers) {
  TempFolder dir;
  dir.Write("sphereworld.scp", "[A]\n" + H + "\n\n");
  dir.Write("sphereworld.bak", "old backup");
  dir.Write("sphereworld.scp.varnholt-tmp", "left by an interrupted run");
  dir.Write("sphereworld.scp.tmp", "not ours");
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window),
            RunOutcome::kDone);
  EXPECT_EQ(dir.Names(), (Lines{"sphereworld.bak", "sphereworld.scp", "sphereworld.scp.tmp"}));
  EXPECT_EQ(dir.Read("sphereworld.bak"), "[A]\n" + H + "\n\n");
  EXPECT_EQ(dir.Read("sphereworld.scp"), "[A]\r\n");

  // A second run works on the cleaned save and backs that up in turn.
  RecordingWindow again;
  EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), again),
            RunOutcome::kDone);
  EXPECT_EQ(dir.Read("sphereworld.bak"), "[A]\r\n");
  EXPECT_EQ(dir.Read("sphereworld.scp"), "[A]\r\n");
  EXPECT_EQ(again.log, SuccessLog({}));
}

// The previous backup waits beside its name while a run works, and a run that a power loss
// or a kill ended may leave it there. The next run puts it back where it would have been
// the backup still (no backup made yet, or one that is only a second name of the save), and
// removes it where a backup of its own stands (the original of a replaced save); either way
// that run then ends as any run does: done, or failed with the previous backup kept.
TEST(CleaningRun, TidiesThePreviousBackupAnInterruptedRunSetAside) {
  const std::string original = H + "\nSERIAL=1\n\n[A]\n";
  const std::string cleaned = "[A]\r\n";
  const std::string old = "the backup before the interrupted run";
  enum class Bak { kNone, kLinkOfSave, kOwn };
  for (const Bak bak : {Bak::kNone, Bak::kLinkOfSave, Bak::kOwn}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(bak)) + (fails ? " failing" : ""));
      testing::MemoryFileSystem memory;
      memory.Put("w.scp", original);
      memory.Put("w.bak.varnholt-old", old);
      if (bak == Bak::kLinkOfSave) {
        ASSERT_TRUE(
            memory.MakeBackup("w.scp", memory.Stamp("w.scp").value().file_id, "w.bak").ok());
      }
      if (bak == Bak::kOwn) memory.Put("w.bak", "the original of a replaced save");
      const std::string previous = bak == Bak::kOwn ? "the original of a replaced save" : old;
      // The copy's creation fails: the run has set the previous backup aside by then.
      testing::FaultyFileSystem fs(memory, {fails ? testing::Op::kCreate : testing::Op::kCount});
      RecordingWindow window;
      EXPECT_EQ(CleaningRun("w.scp", fs, window), fails ? RunOutcome::kFailed : RunOutcome::kDone);
      EXPECT_EQ(memory.Files(), fails ? (FileMap{{"w.bak", previous}, {"w.scp", original}})
                                      : (FileMap{{"w.bak", original}, {"w.scp", cleaned}}));
      if (fails) {
        EXPECT_NE(memory.Stamp("w.bak").value().file_id, memory.Stamp("w.scp").value().file_id);
      }
    }
  }
}

// Asks the run to stop before the first block of the save it reads.
class StopAtOnce final : public RunWatcher {
 public:
  void Progress(std::uint64_t, std::uint64_t) override {}
  bool StopRequested() override { return true; }
};

// A run that fails or is stopped puts the backups back as it found them, and its log, after
// the line about the save, says what became of those it said it changed: "Создан w.bak" must
// not stand for a backup that is gone, nor "Удалён старый w.bak" for one that is back. Where
// the log said nothing of them (a check, a run that failed before, or after the replace),
// nothing more is said.
TEST(CleaningRun, AFailedRunSaysWhatBecameOfTheBackups) {
  const std::string save = H + "\nSERIAL=1\n\n[A]\n";
  const std::string cleaned = "[A]\r\n";
  const std::string old = "the backup before the run";
  const std::string stopped = "Остановлено по запросу пользователя.";
  const std::string unchanged = "Файл w.scp не изменён.";
  const std::string removed = "Созданный файл w.bak удалён.";
  const std::string back = "Прежний файл w.bak возвращён на место.";
  const std::string not_back =
      "Прежний файл w.bak не удалось вернуть: он остался как w.bak.varnholt-old.";
  using testing::Op;
  struct Fault {
    Op op = Op::kCount;  // none
    const char* file = "";
    int nth = 1;  // the nth call of that kind on that file fails
  };
  const struct Row {
    const char* what;
    bool previous;  // a backup from before the run
    bool check;
    bool stop;  // asked to stop before the first block is read
    Fault fault;
    Lines tail;  // the log from the line that says why the run ended
    FileMap files;
  } rows[] = {
      {"stopped after the backup, none before",
       false,
       false,
       true,
       {},
       {stopped, unchanged, removed},
       {{"w.scp", save}}},
      {"stopped after the backup, one before",
       true,
       false,
       true,
       {},
       {stopped, unchanged, back},
       {{"w.bak", old}, {"w.scp", save}}},
      {"failed at the copy, none before",
       false,
       false,
       false,
       {Op::kWrite, "w.scp.varnholt-tmp", 1},
       {"Ошибка: не удалось записать w.scp.varnholt-tmp: ошибка ввода-вывода (код 5).", unchanged,
        removed},
       {{"w.scp", save}}},
      {"failed at the copy, one before",
       true,
       false,
       false,
       {Op::kWrite, "w.scp.varnholt-tmp", 1},
       {"Ошибка: не удалось записать w.scp.varnholt-tmp: ошибка ввода-вывода (код 5).", unchanged,
        back},
       {{"w.bak", old}, {"w.scp", save}}},
      {"failed at the backup, none before",
       false,
       false,
       false,
       {Op::kBackup, "w.bak", 1},
       {"Ошибка: не удалось создать w.bak: ошибка ввода-вывода (код 5).", unchanged},
       {{"w.scp", save}}},
      {"failed at the backup, one before",
       true,
       false,
       false,
       {Op::kBackup, "w.bak", 1},
       {"Ошибка: не удалось создать w.bak: ошибка ввода-вывода (код 5).", unchanged, back},
       {{"w.bak", old}, {"w.scp", save}}},
      {"the previous backup cannot be put back",
       true,
       false,
       true,
       {Op::kRename, "w.bak.varnholt-old", 1},
       {stopped, unchanged, not_back},
       {{"w.bak.varnholt-old", old}, {"w.scp", save}}},
      {"the run's backup cannot be removed, one before",
       true,
       false,
       true,
       {Op::kDelete, "w.bak", 1},
       {stopped, unchanged, not_back},
       {{"w.bak", save}, {"w.bak.varnholt-old", old}, {"w.scp", save}}},
      // "Создан w.bak" still holds.
      {"the run's backup cannot be removed, none before",
       false,
       false,
       true,
       {Op::kDelete, "w.bak", 1},
       {stopped, unchanged},
       {{"w.bak", save}, {"w.scp", save}}},
      {"failed before the previous backup was set aside",
       true,
       false,
       false,
       {Op::kDelete, "w.scp.varnholt-tmp", 1},
       {"Ошибка: не удалось удалить временный файл w.scp.varnholt-tmp: ошибка ввода-вывода (код "
        "5).",
        unchanged},
       {{"w.bak", old}, {"w.scp", save}}},
      {"failed after the replace",
       true,
       false,
       false,
       {Op::kSyncFolder, "", 2},
       {"Ошибка: не удалось записать на диск папку файла w.scp: ошибка ввода-вывода (код 5).",
        "Файл w.scp уже заменён очищенной копией, но запись на диск не подтверждена; оригинал в "
        "w.bak."},
       {{"w.bak", save}, {"w.scp", cleaned}}},
      {"a check stopped",
       true,
       true,
       true,
       {},
       {stopped, unchanged},
       {{"w.bak", old}, {"w.scp", save}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::MemoryFileSystem fs;
    fs.Put("w.scp", save);
    if (row.previous) fs.Put("w.bak", old);
    int calls = 0;
    fs.hook = [&](Op op, const std::string& path) {
      return op == row.fault.op && path == row.fault.file && ++calls == row.fault.nth
                 ? Status::Error(ErrorKind::kIo, 5, path)
                 : Status{};
    };
    StopAtOnce stop;
    RunOptions options;
    options.check_only = row.check;
    options.watcher = row.stop ? &stop : nullptr;
    RecordingWindow window;
    EXPECT_EQ(CleaningRun("w.scp", fs, window, options).outcome,
              row.stop ? RunOutcome::kStopped : RunOutcome::kFailed);
    fs.hook = nullptr;
    EXPECT_EQ(fs.Files(), row.files);
    ASSERT_GE(window.log.size(), row.tail.size());
    EXPECT_EQ(
        Lines(window.log.end() - static_cast<std::ptrdiff_t>(row.tail.size()), window.log.end()),
        row.tail);
  }
}

// A file system whose reads of the open save return other bytes than it holds (zeros, as a
// FUSE FAT gave small saves to the Windows build): where the backup is a copy, both it and
// the cleaned save would come from those reads. The cleaning's reads are checked against the
// save opened afresh, and the run fails with the save and the previous backup as they were.
TEST(CleaningRun, AReadOfOtherBytesThanTheFileHoldsFailsACopiedBackup) {
  testing::MemoryFileSystem fs;
  const std::string save = H + "\nSERIAL=1\n\n[A]\n";
  fs.Put("w.scp", save);
  fs.Put("w.bak", "the backup before");
  fs.set_hard_links(false);
  fs.set_zeros_on_first_open(true);
  RecordingWindow window;
  EXPECT_EQ(CleaningRun("w.scp", fs, window), RunOutcome::kFailed);
  EXPECT_EQ(fs.Files(), (FileMap{{"w.bak", "the backup before"}, {"w.scp", save}}));
  EXPECT_EQ(Lines(window.log.end() - 3, window.log.end()),
            (Lines{"Ошибка: не удалось прочитать w.scp: ошибка ввода-вывода.",
                   "Файл w.scp не изменён.", "Прежний файл w.bak возвращён на место."}));
}

// The names in the log are the file system's, not what Windows-1251 makes of them.
TEST(CleaningRun, NamesInTheLogAreAsTheyAre) {
  TempFolder dir;
  dir.Write("мир ё 世界.scp", H + "\n\n");
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("мир ё 世界.scp"), PlatformFileSystem(), window),
            RunOutcome::kDone);
  ASSERT_GE(window.log.size(), 2u);
  EXPECT_EQ(window.log[0], "Удалён старый мир ё 世界.bak");
  EXPECT_EQ(window.log[1], "Создан мир ё 世界.bak");
  EXPECT_EQ(dir.Read("мир ё 世界.bak"), H + "\n\n");
}

TEST(CleaningRun, StopsWhenAnotherProgramChangesTheSaveMeanwhile) {
  testing::MemoryFileSystem fs;
  fs.Put("w.scp", H + "\n\n");
  bool copied = false, written = false;
  fs.hook = [&](testing::Op op, const std::string&) {
    // The last look at the save comes after the copy's flush, just before the replace.
    copied = copied || op == testing::Op::kSync;
    if (op == testing::Op::kStamp && copied && !written) {
      fs.Put("w.scp", "[written by the server]\n");
      written = true;
    }
    return Status{};
  };
  RecordingWindow window;
  EXPECT_EQ(CleaningRun("w.scp", fs, window), RunOutcome::kFailed);
  EXPECT_EQ(fs.Get("w.scp"), "[written by the server]\n");
  // The folder as the run found it: no backup, and nothing of the run's.
  EXPECT_EQ(fs.Files().size(), 1u);
  ASSERT_EQ(window.log.size(), 7u);
  EXPECT_EQ(window.log[4],
            "Ошибка: не удалось проверить w.scp: файл изменён другой программой во время "
            "проверки.");
  EXPECT_EQ(window.log[5], "Файл w.scp не изменён.");
  EXPECT_EQ(window.log[6], "Созданный файл w.bak удалён.");
}

// Two runs on one save: while one holds it, a second stops before changing anything, a
// leftover of an interrupted run included, and says why; a check needs no lock.
TEST(CleaningRun, StopsWhileAnotherRunHoldsTheSave) {
  TempFolder dir;
  dir.Write("sphereworld.scp", H + "\n\n");
  dir.Write("sphereworld.bak", "old backup");
  dir.Write("sphereworld.scp.varnholt-tmp", "half of the other run's copy");
  const Lines names = dir.Names();
  const FileStamp stamp = dir.Opened()->Stamp("sphereworld.scp").value();
  Result<std::unique_ptr<SaveLock>> other = dir.Opened()->LockSave("sphereworld.scp");
  ASSERT_TRUE(other.ok());

  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window),
            RunOutcome::kFailed);
  EXPECT_EQ(window.log, (Lines{"Ошибка: не удалось заблокировать sphereworld.scp: сохранение "
                               "обрабатывает другой запуск.",
                               "Файл sphereworld.scp не изменён."}));
  EXPECT_EQ(dir.Read("sphereworld.scp"), H + "\n\n");
  EXPECT_EQ(dir.Opened()->Stamp("sphereworld.scp").value(), stamp);
  EXPECT_EQ(dir.Read("sphereworld.bak"), "old backup");
  EXPECT_EQ(dir.Read("sphereworld.scp.varnholt-tmp"), "half of the other run's copy");

  RecordingWindow check;
  RunOptions check_only;
  check_only.check_only = true;
  EXPECT_EQ(
      CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), check, check_only).outcome,
      RunOutcome::kDone);
  EXPECT_EQ(check.log.back(), "Всего битых: 1");

  other.value().reset();
  EXPECT_EQ(dir.Names(), names);
  RecordingWindow after;
  EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), after),
            RunOutcome::kDone);
  EXPECT_EQ(dir.Names(), (Lines{"sphereworld.bak", "sphereworld.scp"}));
}

// The lock is the run's first change, a file beside the save: where it cannot be made, the
// log names the folder, as the user gave it, which is what they can put right (its rights,
// its disk); another run's hold stays the save's. Through real files as another user than
// root: tests/system/realfs.py.
TEST(CleaningRun, ALockFileThatCannotBeMadeNamesTheFolder) {
  const std::string sep(1, kFolderSeparator);
  const std::string in = "Ошибка: не удалось создать файл в папке ";
  const struct {
    const char* what;
    std::string path;
    ErrorKind kind;
    int code;
    std::string line;
  } rows[] = {
      {"no right to write the folder", "srv" + sep + "world" + sep + "w.scp",
       ErrorKind::kAccessDenied, 13, in + "srv" + sep + "world: нет доступа (код 13)."},
      {"the current folder", "w.scp", ErrorKind::kReadOnlyFs, 30,
       in + ".: диск только для чтения (код 30)."},
      {"the root folder", sep + "w.scp", ErrorKind::kNoSpace, 28,
       in + sep + ": нет места на диске (код 28)."},
      {"another's file at the lock's name", "srv" + sep + sep + "w.scp", ErrorKind::kForeign, 0,
       in + "srv: чужой файл или ссылка."},
      {"another run holds the save", "srv" + sep + "w.scp", ErrorKind::kTaken, 0,
       "Ошибка: не удалось заблокировать w.scp: сохранение обрабатывает другой запуск."},
      {"another program holds the lock file", "srv" + sep + "w.scp", ErrorKind::kBusy, 32,
       "Ошибка: не удалось заблокировать w.scp: файл занят другой программой (код 32)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testing::MemoryFileSystem fs;
    fs.Put(row.path, H + "\n\n");
    fs.hook = [&](testing::Op op, const std::string& path) {
      return op == testing::Op::kLock ? Status::Error(row.kind, row.code, path) : Status{};
    };
    RecordingWindow window;
    EXPECT_EQ(CleaningRun(row.path, fs, window), RunOutcome::kFailed);
    EXPECT_EQ(window.log, (Lines{row.line, "Файл w.scp не изменён."}));
    EXPECT_EQ(fs.Files(), (FileMap{{row.path, H + "\n\n"}}));
  }
}

#if !defined(_WIN32)
TEST(CleaningRun, KeepsTheSavesPermissionBits) {
  TempFolder dir;
  dir.Write("sphereworld.scp", "x\n");
  ASSERT_EQ(::chmod(dir.Path("sphereworld.scp").c_str(), 0640), 0);
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window),
            RunOutcome::kDone);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("sphereworld.scp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(CleaningRun, RefusesAFifoWithoutBlocking) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo(dir.Path("sphereworld.scp").c_str(), 0600), 0);
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window),
            RunOutcome::kRefused);
  EXPECT_EQ(dir.Names(), Lines{"sphereworld.scp"});
}
#endif

}  // namespace
}  // namespace varnholt
