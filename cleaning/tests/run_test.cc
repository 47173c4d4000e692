#include "cleaning/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// n lines "K<i>=<i>" (one per line, LF ends).
std::string Body(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  return out;
}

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

struct CleanRow {
  const char* name;
  std::string save;
  std::string cleaned;
  std::vector<long long> dropped;  // header line numbers
};

std::string Crlf(const std::string& lf_text) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Thousands of sections in a row, every seventh kept: more drops in one buffer than the run
// holds back for its log, which must still name them all, in order.
CleanRow ManySections() {
  CleanRow row{"thousands of sections, most broken, in one buffer", "", "", {}};
  long long line = 1;
  for (int i = 0; i < 3000; ++i) {
    if (i % 7 == 3) {
      row.save += H + "\nMORE1=" + std::to_string(i) + "\n\n";
      row.cleaned += Crlf(H + "\nMORE1=" + std::to_string(i) + "\n\n");
      line += 3;
    } else {
      row.save += H + "\n\n";
      row.dropped.push_back(line);
      line += 2;
    }
  }
  row.save += "end\n";
  row.cleaned += "end\r\n";
  return row;
}

const std::vector<CleanRow>& CleanRows() {
  static const std::vector<CleanRow> rows = {
      ManySections(),
      {"no spawn: copied, LF becomes CR LF",
       "[WORLDITEM i_x]\nSERIAL=1\n\n[A]\nlast",
       "[WORLDITEM i_x]\r\nSERIAL=1\r\n\r\n[A]\r\nlast\r\n",
       {}},
      {"empty save becomes one empty line", "", "\r\n", {}},
      {"CR LF input unchanged", "[A]\r\nB=1\r\n\r\n", "[A]\r\nB=1\r\n\r\n", {}},
      {"broken spawn dropped with its closing empty line",
       "[A]\n\n" + H + "\nSERIAL=1\nP=1,2\n\n[B]\n",
       "[A]\r\n\r\n[B]\r\n",
       {3}},
      {"empty MORE1 value keeps the section",
       H + "\nMORE1=\n\nx\n",
       Crlf(H + "\nMORE1=\n\nx\n"),
       {}},
      {"lower-case header recognised and kept as written",
       "[worlditem i_worldgem_bit]\nmore1=c_man\n\n[worlditem i_worldgem_bit]\nA=1\n\n",
       "[worlditem i_worldgem_bit]\r\nmore1=c_man\r\n\r\n",
       {4}},
      {"blanks around the header: no spawn header",
       " " + H + "\n\n" + H + " \n\n" + H + "x\n\n",
       Crlf(" " + H + "\n\n" + H + " \n\n" + H + "x\n\n"),
       {}},
      {"MORE1 after comment, section and other lines",
       H + "\n;c\n//d\n[S]\nSERIAL\nA=1\nMORE1=1\n\n",
       Crlf(H + "\n;c\n//d\n[S]\nSERIAL\nA=1\nMORE1=1\n\n"),
       {}},
      {"MORE1 after the closing empty line is outside",
       H + "\nA=1\n\nMORE1=x\n",
       "MORE1=x\r\n",
       {1}},
      {"MORE1 after a line [ is not seen", H + "\n[\nMORE1=1\n\nz\n", "z\r\n", {1}},
      {"MORE1 with blank, or commented, does not count",
       H + "\nMORE1 =1\n;MORE1=1\n//MORE1=1\nMORE1\n\n",
       "",
       {1}},
      {"header directly followed by an empty line",
       "[A]\nB=1\n" + H + "\n\n[C]\n",
       "[A]\r\nB=1\r\n[C]\r\n",
       {3}},
      {"header as the last line, no line end", "a\n" + H, "a\r\n", {2}},
      {"header as the last line, with line end", "a\n" + H + "\n", "a\r\n", {2}},
      {"kept section at the end gets its empty line",
       H + "\nMORE1=1",
       Crlf(H + "\nMORE1=1\n\n"),
       {}},
      {"a second header inside a section is a body line",
       H + "\n" + H + "\nMORE1=1\n\n" + H + "\n" + H + "\n\n",
       Crlf(H + "\n" + H + "\nMORE1=1\n\n"),
       {5}},
      {"line numbers count the body lines before",
       "[A]\nX=1\n\n" + H + "\nMORE1=1\nY=2\n\n" + H + "\nZ=1\n\n[B]\n" + H + "\n",
       Crlf("[A]\nX=1\n\n" + H + "\nMORE1=1\nY=2\n\n[B]\n"),
       {8, 12}},
      {"MORE1 as the 20th line of a long section keeps all of it",
       H + "\n" + Body(19) + "MORE1=1\n" + Body(5) + "\nafter\n",
       Crlf(H + "\n" + Body(19) + "MORE1=1\n" + Body(5) + "\nafter\n"),
       {}},
      {"MORE1 as the 21st line is not seen: the long section goes whole",
       H + "\n" + Body(20) + "MORE1=1\n" + Body(3) + "\n" + H + "\n\nafter\n",
       "after\r\n",
       {1, 27}},
      {"20 body lines, then the closing empty line",
       H + "\n" + Body(19) + "MORE1=1\n\n" + H + "\n",
       Crlf(H + "\n" + Body(19) + "MORE1=1\n\n"),
       {23}},
      {"long kept section at the end of the file",
       H + "\nMORE1=1\n" + Body(25),
       Crlf(H + "\nMORE1=1\n" + Body(25) + "\n"),
       {}},
  };
  return rows;
}

TEST(CleaningRun, CleansSavesAndLogsEveryDroppedSection) {
  for (const CleanRow& row : CleanRows()) {
    // Every CR is dropped on reading, so the same save with CR LF line ends (the form a
    // real save has) must come out the same.
    for (const std::string& save : {row.save, Crlf(row.save)}) {
      SCOPED_TRACE(std::string(row.name) + (save == row.save ? "" : ", CR LF"));
      TempFolder dir;
      dir.Write("sphereworld.scp", save);
      RecordingWindow window;
      EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window),
                RunOutcome::kDone);
      EXPECT_EQ(dir.Read("sphereworld.scp"), row.cleaned);
      EXPECT_EQ(dir.Read("sphereworld.bak"), save);
      EXPECT_EQ(dir.Names(), (Lines{"sphereworld.bak", "sphereworld.scp"}));
      EXPECT_EQ(window.log, SuccessLog(row.dropped));
    }
  }
}

// The run takes whole CR LF sections in bulk where it can and goes line by line elsewhere:
// LF and CR LF forms of the same save, read in pieces of any size, must clean alike.
TEST(CleaningRun, BulkAndLineByLineCleanAlike) {
  const std::string pieces[] = {H,
                                H,
                                "[worlditem i_worldgem_bit]",
                                "MORE1=1",
                                "more1=",
                                "MORE1 =1",
                                "",
                                "",
                                "",
                                "[",
                                "[A]",
                                "K=V",
                                ";c",
                                Body(1) + Body(1)};
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 400; ++round) {
    std::string lf;
    const int lines = static_cast<int>(next() % 80);
    for (int i = 0; i < lines; ++i) {
      // Long runs of body lines reach past the scanned lines of a section.
      const int repeat = next() % 10 == 0 ? 25 : 1;
      const std::string& piece = pieces[next() % std::size(pieces)];
      for (int r = 0; r < repeat; ++r) lf += piece + "\n";
    }
    if (next() % 2 == 0 && !lf.empty()) lf.pop_back();  // no line end on the last line
    std::vector<std::pair<FileMap, Lines>> results;
    for (const std::string& save : {lf, Crlf(lf)}) {
      for (std::size_t max_read : {std::size_t{1} << 20, std::size_t{7}, std::size_t{40}}) {
        testing::MemoryFileSystem fs;
        fs.Put("w.scp", save);
        fs.set_max_read(max_read);
        RecordingWindow window;
        EXPECT_EQ(CleaningRun("w.scp", fs, window), RunOutcome::kDone);
        FileMap files = fs.Files();
        files.erase("w.bak");
        results.emplace_back(files, window.log);
      }
    }
    for (const auto& r : results) {
      ASSERT_EQ(r, results.front()) << ::testing::PrintToString(lf);
    }
  }
}

// n bytes of text without an LF, no stretch of it like the next, with a CR now and then.
std::string LongText(std::size_t n) {
  std::string out(n, 'a');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  for (std::size_t i = 1000; i < n; i += 65537) out[i] = '\r';
  return out;
}

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Lines many times the reader's buffer and longer than what the run may hold of a section
// (lowered here to 1 MiB): where no rule needs such a line whole it goes through in pieces,
// byte for byte; in the lines a spawn section's scan looks at, the run fails once they hold
// more than the bound together, and leaves the save as it was.
TEST(CleaningRun, LongLinesGoThroughAndAnOverlargeSectionFails) {
  const std::string big = LongText(std::size_t{3} << 20);
  const std::string out = WithoutCr(big);
  const std::string part = LongText(std::size_t{400} << 10);
  const std::string more_crs = "[WORLD" + std::string(std::size_t{1} << 20, '\r');
  const struct {
    const char* name;
    std::string save;
    RunOutcome outcome;
    std::string cleaned;  // for a finished run
    std::vector<long long> dropped;
  } rows[] = {
      {"an ordinary line",
       "[A]\nK=" + big + "\nB=1\n",
       RunOutcome::kDone,
       "[A]\r\nK=" + out + "\r\nB=1\r\n",
       {}},
      {"the last line, without a line end",
       "[A]\nK=" + big,
       RunOutcome::kDone,
       "[A]\r\nK=" + out + "\r\n",
       {}},
      {"a line that begins as the header is none",
       H + big + "\n\nx\n",
       RunOutcome::kDone,
       H + out + "\r\n\r\nx\r\n",
       {}},
      {"the header with CRs across buffers is one",
       more_crs + "ITEM I_WORLDGEM_BIT]\nA=1\n\nafter\n",
       RunOutcome::kDone,
       "after\r\n",
       {1}},
      {"after the 20th line of a kept section",
       H + "\nMORE1=1\n" + Body(19) + "TAIL=" + big + "\nZ=1\n\nafter\n",
       RunOutcome::kDone,
       Crlf(H + "\nMORE1=1\n" + Body(19) + "TAIL=" + out + "\nZ=1\n\nafter\n"),
       {}},
      {"after the 20th line of a broken section",
       H + "\n" + Body(20) + "TAIL=" + big + "\n\nafter\n",
       RunOutcome::kDone,
       "after\r\n",
       {1}},
      {"scanned lines within the bound together",
       H + "\nMORE1=1\nD=" + part + "\nE=" + part + "\n\n",
       RunOutcome::kDone,
       Crlf(H + "\nMORE1=1\nD=" + WithoutCr(part) + "\nE=" + WithoutCr(part) + "\n\n"),
       {}},
      {"a scanned line over the bound",
       H + "\nMORE1=1\nDESC=" + big + "\n\n",
       RunOutcome::kFailed,
       "",
       {}},
      {"scanned lines each within the bound, over it together",
       H + "\nD=" + part + "\nE=" + part + "\nF=" + part + "\nMORE1=1\n\n",
       RunOutcome::kFailed,
       "",
       {}},
      {"the 20th line over the bound",
       H + "\n" + Body(19) + "DESC=" + big + "\n\n",
       RunOutcome::kFailed,
       "",
       {}},
  };
  for (const auto& row : rows) {
    for (const std::string& save : {row.save, Crlf(row.save)}) {
      for (std::size_t max_read : {std::size_t{1} << 20, std::size_t{4093}}) {
        SCOPED_TRACE(std::string(row.name) + (save == row.save ? "" : ", CR LF") + ", reads of " +
                     std::to_string(max_read));
        testing::MemoryFileSystem fs;
        fs.Put("sphereworld.scp", save);
        fs.set_max_read(max_read);
        RecordingWindow window;
        RunOptions options;
        options.held_section_mib = 1;
        EXPECT_EQ(CleaningRun("sphereworld.scp", fs, window, options).outcome, row.outcome);
        if (row.outcome == RunOutcome::kDone) {
          EXPECT_EQ(fs.Files(),
                    (FileMap{{"sphereworld.bak", save}, {"sphereworld.scp", row.cleaned}}));
          EXPECT_EQ(window.log, SuccessLog(row.dropped));
          continue;
        }
        EXPECT_EQ(fs.Files(), (FileMap{{"sphereworld.bak", save}, {"sphereworld.scp", save}}));
        ASSERT_GE(window.log.size(), 2u);
        EXPECT_EQ(Lines(window.log.end() - 2, window.log.end()),
                  (Lines{"Ошибка: не удалось прочитать sphereworld.scp: секция spawn занимает "
                         "больше 1 МиБ.",
                         "Файл sphereworld.scp не изменён."}));
        EXPECT_TRUE(fs.LockSave("sphereworld.scp").ok());  // released
      }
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

TEST(CleaningRun, NonAsciiNamesShowInWindows1251) {
  TempFolder dir;
  dir.Write("мир ё.scp", H + "\n\n");
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("мир ё.scp"), PlatformFileSystem(), window), RunOutcome::kDone);
  ASSERT_GE(window.log.size(), 2u);
  EXPECT_EQ(window.log[0], "Удалён старый мир ё.bak");
  EXPECT_EQ(dir.Read("мир ё.bak"), H + "\n\n");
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
  EXPECT_EQ(fs.Get("w.bak"), H + "\n\n");
  EXPECT_EQ(fs.Get("w.scp.varnholt-tmp"), std::nullopt);
  ASSERT_EQ(window.log.size(), 6u);
  EXPECT_EQ(window.log[4],
            "Ошибка: не удалось проверить w.scp: файл изменён другой программой во время "
            "проверки.");
  EXPECT_EQ(window.log[5], "Файл w.scp не изменён.");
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
