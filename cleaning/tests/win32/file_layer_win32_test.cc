// The Win32 file layer against the real Windows API (under Wine in CI): sharing, the
// backup that never overwrites and is the save's own file, the retry around the replace,
// read-only saves, links at the run's names, names beyond ASCII and beyond MAX_PATH.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/file_layer.h"
#include "cleaning/run.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/tests/test_files.h"
#include "cleaning/utf16_win32.h"

namespace varnholt {
namespace {

using testing::RecordingWindow;
using testing::TempFolder;
using Lines = std::vector<std::string>;

const std::string H = "[WORLDITEM I_WORLDGEM_BIT]";
const std::string kSave = "[A]\nX=1\n\n" + H + "\nSERIAL=1\n\n[B]\n";
const std::string kCleaned = "[A]\r\nX=1\r\n\r\n[B]\r\n";

FileSystem& Fs() { return PlatformFileSystem(); }

// Opens the file at a whole path, as a run does: its folder, then the name in it.
Result<std::unique_ptr<ReadableFile>> OpenPath(const std::string& path) {
  const std::size_t cut = path.rfind(kFolderSeparator) + 1;  // 0 when there is none
  Result<std::unique_ptr<Folder>> folder = Fs().OpenFolder(path.substr(0, cut));
  if (!folder.ok()) return folder.status();
  return folder.value()->OpenForReading(path.substr(cut));
}

DWORD AttributesOf(const std::string& path) {
  return ::GetFileAttributesW(Utf8ToUtf16(path).c_str());
}

bool ReadOnly(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void SetReadOnly(const std::string& path, bool read_only) {
  ASSERT_TRUE(::SetFileAttributesW(Utf8ToUtf16(path).c_str(),
                                   read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

// A handle of "another program", closed when the test is done with it.
class Held {
 public:
  Held(const std::string& path, DWORD access, DWORD share)
      : h_(::CreateFileW(Utf8ToUtf16(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Held() { Close(); }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  void Close() {
    if (ok()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// The log of a run on kSave whose backup is named bak_name.
Lines RunLog(const std::string& bak_name) {
  return {"Удалён старый " + bak_name,          "Создан " + bak_name, "Проверка... Ждите...",
          "Найден spawn в строка [4]: удалён.", "Выполнено.",         "Всего битых: 1"};
}

// A save and the backup of an earlier run.
void SaveAndOldBackup(const TempFolder& dir) {
  dir.Write("w.scp", kSave);
  dir.Write("w.bak", "old backup");
}

// The folder of SaveAndOldBackup as it was made.
void ExpectUntouched(const TempFolder& dir) {
  EXPECT_EQ(dir.Read("w.scp"), kSave);
  EXPECT_EQ(dir.Read("w.bak"), "old backup");
  EXPECT_EQ(dir.Names(), (Lines{"w.bak", "w.scp"}));
}

// Writes a new file by its extended name, which has no length limit.
void WriteLong(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW((LR"(\\?\)" + Utf8ToUtf16(path)).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  ::CloseHandle(h);
}

// The folder's own new file at name, holding bytes: what a replace may put in a save's place.
void Made(Folder& folder, const std::string& name, const std::string& bytes) {
  Result<std::unique_ptr<WritableFile>> out = folder.CreateNew(name, nullptr);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.value()->Append(bytes).ok());
  ASSERT_TRUE(out.value()->Close().ok());
}

TEST(Win32Files, SaveHeldOpenForWritingFailsTheTrialOpenAndNothingIsTouched) {
  TempFolder dir;
  SaveAndOldBackup(dir);
  Held server(dir.Path("w.scp"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(server.ok());

  Result<std::unique_ptr<ReadableFile>> open = dir.Opened()->OpenForReading("w.scp");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.status().kind(), ErrorKind::kBusy);
  EXPECT_EQ(open.status().native_code(), ERROR_SHARING_VIOLATION);

  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kRefused);
  EXPECT_EQ(window.calls,
            (Lines{"lock", "box Ошибка: Файл не найден, или нет доступа.", "unlock"}));
  server.Close();
  ExpectUntouched(dir);
}

TEST(Win32Files, ReaderLetsOthersReadButNotWrite) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  Result<std::unique_ptr<ReadableFile>> open = dir.Opened()->OpenForReading("w.scp");
  ASSERT_TRUE(open.ok());
  EXPECT_TRUE(Held(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
  EXPECT_FALSE(Held(dir.Path("w.scp"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
  char buf[64];
  Result<std::size_t> got = open.value()->Read(buf, sizeof buf);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, got.value()), kSave);
  EXPECT_TRUE(open.value()->Close().ok());
}

TEST(Win32Files, WriterIsNewAndSharesForReadingOnly) {
  TempFolder dir;
  dir.Write("taken.scp", "someone's file");
  const std::unique_ptr<Folder> folder = dir.Opened();
  Result<std::unique_ptr<WritableFile>> clash = folder->CreateNew("taken.scp", nullptr);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.status().kind(), ErrorKind::kExists);
  EXPECT_EQ(dir.Read("taken.scp"), "someone's file");

  // A hidden save's copy is hidden too, and never read-only while it is written.
  ASSERT_TRUE(::SetFileAttributesW(Utf8ToUtf16(dir.Path("taken.scp")).c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  Result<std::unique_ptr<ReadableFile>> like = folder->OpenForReading("taken.scp");
  ASSERT_TRUE(like.ok());
  Result<std::unique_ptr<WritableFile>> out = folder->CreateNew("new.tmp", like.value().get());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(AttributesOf(dir.Path("new.tmp")) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_TRUE(Held(dir.Path("new.tmp"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
  EXPECT_FALSE(Held(dir.Path("new.tmp"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
  EXPECT_TRUE(out.value()->Append("bytes").ok());
  EXPECT_TRUE(out.value()->Sync().ok());
  EXPECT_TRUE(out.value()->Close().ok());
  EXPECT_EQ(dir.Read("new.tmp"), "bytes");
  SetReadOnly(dir.Path("taken.scp"), false);
}

TEST(Win32Files, BackupNeverReplacesAnythingAndIsOfTheOpenFileOnly) {
  TempFolder dir;
  SaveAndOldBackup(dir);
  const std::unique_ptr<Folder> folder = dir.Opened();
  Result<std::unique_ptr<ReadableFile>> save = folder->OpenForReading("w.scp");
  ASSERT_TRUE(save.ok());
  const Status s = folder->MakeBackup(*save.value(), "w.scp", "w.bak");
  EXPECT_EQ(s.kind(), ErrorKind::kExists);
  EXPECT_EQ(dir.Read("w.bak"), "old backup");
  EXPECT_EQ(dir.Read("w.scp"), kSave);

  ASSERT_TRUE(folder->Delete("w.bak").ok());
  ASSERT_TRUE(folder->MakeBackup(*save.value(), "w.scp", "w.bak").ok());
  EXPECT_EQ(dir.Read("w.bak"), kSave);
  // Where the volume has hard links, the backup is the save's second name.
  EXPECT_EQ(folder->Stamp("w.bak").value(), folder->Stamp("w.scp").value());
  // The run reads the save from where it was.
  char buf[64];
  Result<std::size_t> got = save.value()->Read(buf, sizeof buf);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, got.value()), kSave);

  // Only of the file the run has open: another that has the save's name by then (put there
  // in between) is refused, and nothing is made.
  dir.Write("other.scp", "another file");
  Result<std::unique_ptr<ReadableFile>> other = folder->OpenForReading("other.scp");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(folder->MakeBackup(*other.value(), "w.scp", "w2.bak").kind(), ErrorKind::kChanged);
  EXPECT_EQ(dir.Names(), (Lines{"other.scp", "w.bak", "w.scp"}));
}

TEST(Win32Files, ReplaceWaitsBrieflyForAnotherProgramAndThenGivesUp) {
  TempFolder dir;
  dir.Write("w.scp", "old");
  {
    // Held as a scanner would, without leave to delete, since the run opened it: the rename
    // over it must wait.
    const std::unique_ptr<Folder> folder = dir.Opened();
    Made(*folder, "w.tmp", "new");
    Result<std::unique_ptr<ReadableFile>> held = folder->OpenForReading("w.scp");
    ASSERT_TRUE(held.ok());
    Held scanner(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(scanner.ok());
    const Status s = folder->Replace("w.tmp", "w.scp", *held.value());
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.kind(), ErrorKind::kNone);
    EXPECT_FALSE(s.os_text().empty());
  }
  EXPECT_EQ(dir.Read("w.scp"), "old");
  EXPECT_EQ(dir.Read("w.tmp"), "new");
  ASSERT_TRUE(::DeleteFileW(Utf8ToUtf16(dir.Path("w.tmp")).c_str()));

  const std::unique_ptr<Folder> folder = dir.Opened();
  Made(*folder, "w.tmp", "new");
  Result<std::unique_ptr<ReadableFile>> held = folder->OpenForReading("w.scp");
  ASSERT_TRUE(held.ok());
  auto scanner = std::make_unique<Held>(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(scanner->ok());
  std::thread release([&] {
    ::Sleep(100);
    scanner->Close();
  });
  const Status s = folder->Replace("w.tmp", "w.scp", *held.value());
  release.join();
  EXPECT_TRUE(s.ok()) << s.native_code() << " " << s.os_text();
  EXPECT_EQ(dir.Read("w.scp"), "new");
  EXPECT_EQ(dir.Names(), (Lines{"w.scp"}));
}

// The replace lets go of the save before its rename, since an open file cannot be
// replaced: a program that writes the save while the replace waits keeps what it wrote.
TEST(Win32Files, ReplaceGivesWayToAWriteWhileItWaits) {
  TempFolder dir;
  dir.Write("w.scp", "old");
  const std::unique_ptr<Folder> folder = dir.Opened();
  Made(*folder, "w.tmp", "new");
  Result<std::unique_ptr<ReadableFile>> held = folder->OpenForReading("w.scp");
  ASSERT_TRUE(held.ok());
  // Holds off the rename, but lets the server in.
  auto scanner =
      std::make_unique<Held>(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(scanner->ok());
  std::thread server([&] {
    ::Sleep(100);
    dir.Write("w.scp", "written by the server");
    scanner->Close();
  });
  const Status s = folder->Replace("w.tmp", "w.scp", *held.value());
  server.join();
  EXPECT_EQ(s.kind(), ErrorKind::kChanged);
  EXPECT_EQ(dir.Read("w.scp"), "written by the server");
  EXPECT_EQ(dir.Read("w.tmp"), "new");
}

// A cloud-sync client or a scanner holding the old backup: the run waits briefly for it, and
// if it stays held, stops before anything changed and says why.
TEST(Win32Files, HeldOldBackupStopsTheRunCleanlyUnlessReleasedSoon) {
  TempFolder dir;
  SaveAndOldBackup(dir);
  {
    Held sync_client(dir.Path("w.bak"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(sync_client.ok());
    RecordingWindow window;
    EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kFailed);
    ASSERT_EQ(window.log.size(), 2u);
    EXPECT_EQ(window.log[0].rfind("Ошибка: не удалось удалить старый w.bak: ", 0), 0u)
        << window.log[0];
    EXPECT_EQ(window.log[1], "Файл w.scp не изменён.");
  }
  ExpectUntouched(dir);

  auto sync_client = std::make_unique<Held>(dir.Path("w.bak"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(sync_client->ok());
  std::thread release([&] {
    ::Sleep(100);
    sync_client->Close();
  });
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kDone);
  release.join();
  EXPECT_EQ(window.log, RunLog("w.bak"));
  EXPECT_EQ(dir.Read("w.scp"), kCleaned);
  EXPECT_EQ(dir.Read("w.bak"), kSave);
}

// A scanner or a sync client that holds a file with leave to delete keeps its name in place,
// delete-pending, until it lets go: the run's names must be free again all the same.
TEST(Win32Files, FilesHeldWithLeaveToDeleteAreNoObstacle) {
  TempFolder dir;
  SaveAndOldBackup(dir);
  dir.Write("w.scp.varnholt-tmp", "left by a power loss");
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  Held scanner_tmp(dir.Path("w.scp.varnholt-tmp"), GENERIC_READ, share);
  Held scanner_bak(dir.Path("w.bak"), GENERIC_READ, share);
  ASSERT_TRUE(scanner_tmp.ok() && scanner_bak.ok());
  RecordingWindow first;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), first), RunOutcome::kDone);
  EXPECT_EQ(first.log, RunLog("w.bak"));
  EXPECT_EQ(dir.Read("w.scp"), kCleaned);
  EXPECT_EQ(dir.Read("w.bak"), kSave);

  // The next run's old backup is held too, and so is what is left of the first one's.
  dir.Write("w.scp", kSave);
  Held scanner_new(dir.Path("w.bak"), GENERIC_READ, share);
  ASSERT_TRUE(scanner_new.ok());
  RecordingWindow second;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), second), RunOutcome::kDone);
  EXPECT_EQ(second.log, RunLog("w.bak"));
  EXPECT_EQ(dir.Read("w.bak"), kSave);
  scanner_tmp.Close();
  scanner_bak.Close();
  scanner_new.Close();
  EXPECT_EQ(dir.Names(), (Lines{"w.bak", "w.scp"}));
}

// Windows finds a file by its short alias too: the run's names come from the long one. The
// alias as the system spells it (".SCP") is the command's save; in lower case the window's.
TEST(Win32Files, ASaveTypedByItsShortNameIsCleanedUnderItsLongName) {
  for (const SaveRule rule : {SaveRule::kCommand, SaveRule::kWindow}) {
    TempFolder dir;
    dir.Write("sphereworld.scp", kSave);
    dir.Write("sphereworld.bak", "old backup");
    wchar_t alias[MAX_PATH] = {};
    ASSERT_NE(
        ::GetShortPathNameW(Utf8ToUtf16(dir.Path("sphereworld.scp")).c_str(), alias, MAX_PATH), 0u);
    std::string typed = Utf16ToUtf8(alias);
    const std::size_t cut = typed.rfind('\\') + 1;
    if (typed.substr(cut) == "sphereworld.scp") GTEST_SKIP() << "no short names here";
    typed = dir.Path("") + typed.substr(cut);  // the folder by its long name
    if (rule == SaveRule::kWindow) typed.replace(typed.size() - 3, 3, "scp");
    SCOPED_TRACE(typed);
    RecordingWindow window;
    RunOptions options;
    options.rule = rule;
    EXPECT_EQ(CleaningRun(typed, Fs(), window, options).outcome, RunOutcome::kDone);
    EXPECT_EQ(window.log, RunLog("sphereworld.bak"));
    EXPECT_EQ(dir.Read("sphereworld.scp"), kCleaned);
    EXPECT_EQ(dir.Read("sphereworld.bak"), kSave);
    EXPECT_EQ(dir.Names(), (Lines{"sphereworld.bak", "sphereworld.scp"}));
  }
}

// "X:name" is the name in drive X's current folder, as Windows takes it.
TEST(Win32Files, ADriveRelativePathIsTheDrivesCurrentFolder) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  wchar_t before[MAX_PATH] = {};
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(Utf8ToUtf16(dir.Path("")).c_str()));
  const std::string typed = dir.Path("").substr(0, 2) + "w.scp";  // "C:w.scp"
  RecordingWindow window;
  const RunOutcome outcome = CleaningRun(typed, Fs(), window);
  ::SetCurrentDirectoryW(before);
  EXPECT_EQ(outcome, RunOutcome::kDone) << typed;
  EXPECT_EQ(window.log,
            (Lines{"Удалён старый w.bak", "Создан w.bak", "Проверка... Ждите...",
                   "Найден spawn в строка [4]: удалён.", "Выполнено.", "Всего битых: 1"}));
  EXPECT_EQ(dir.Read("w.scp"), kCleaned);
  EXPECT_EQ(dir.Read("w.bak"), kSave);
}

// Two runs on one save: the second cannot remove the first one's temporary file while it is
// being written, and stops before changing anything.
TEST(Win32Files, TemporaryFileOfARunStillGoingIsNoLeftover) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  Result<std::unique_ptr<WritableFile>> other =
      dir.Opened()->CreateNew("w.scp.varnholt-tmp", nullptr);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.value()->Append("half").ok());
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kFailed);
  ASSERT_EQ(window.log.size(), 2u);
  EXPECT_EQ(
      window.log[0].rfind("Ошибка: не удалось удалить временный файл w.scp.varnholt-tmp: ", 0), 0u)
      << window.log[0];
  EXPECT_EQ(window.log[1], "Файл w.scp не изменён.");
  EXPECT_TRUE(other.value()->Close().ok());
  EXPECT_EQ(dir.Read("w.scp"), kSave);
  EXPECT_EQ(dir.Read("w.scp.varnholt-tmp"), "half");
}

TEST(Win32Files, CyrillicFolderAndNameRunEndToEnd) {
  TempFolder dir;
  ASSERT_TRUE(::CreateDirectoryW(Utf8ToUtf16(dir.Path("Мир сервера")).c_str(), nullptr));
  dir.Write("Мир сервера\\сохранение ё.scp", kSave);

  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("Мир сервера\\сохранение ё.scp"), Fs(), window),
            RunOutcome::kDone);
  EXPECT_EQ(window.log, RunLog("сохранение ё.bak"));
  EXPECT_EQ(dir.Read("Мир сервера\\сохранение ё.scp"), kCleaned);
  EXPECT_EQ(dir.Read("Мир сервера\\сохранение ё.bak"), kSave);
}

// Removes a folder tree by extended names: std::filesystem cannot go beyond MAX_PATH here.
void RemoveTree(const std::wstring& extended) {
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW((extended + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = extended + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(extended.c_str());
}

// A fresh folder for paths longer than MAX_PATH, removed again afterwards.
class LongFolder {
 public:
  LongFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    path_ = Utf16ToUtf8(temp) + "varnholt-long-paths\\";
    RemoveTree(Extended(path_));
    ::CreateDirectoryW(Extended(path_).c_str(), nullptr);
  }
  ~LongFolder() { RemoveTree(Extended(path_)); }

  // The path of a folder of exactly `length` UTF-16 units inside, ending in a separator.
  std::string Deep(std::size_t length) const {
    std::string path = path_;
    while (path.size() < length) {
      // Parts of at most 100 characters, each followed by its separator.
      path += std::string(std::min<std::size_t>(length - path.size(), 101) - 1, 'd') + "\\";
      ::CreateDirectoryW(Extended(path).c_str(), nullptr);
    }
    return path;
  }

  static std::wstring Extended(const std::string& path) {
    std::wstring wide = LR"(\\?\)" + Utf8ToUtf16(path);
    if (wide.back() == L'\\') wide.pop_back();
    return wide;
  }

 private:
  std::string path_;
};

TEST(Win32Files, PathsOfMaxPathOrMoreAreRefusedButOneCharacterLessWorks) {
  const LongFolder dir;
  for (std::size_t length : {std::size_t{259}, std::size_t{260}, std::size_t{300}}) {
    SCOPED_TRACE(length);
    const std::string name = "w.scp";
    const std::string save = dir.Deep(length - name.size()) + name;
    ASSERT_EQ(save.size(), length);
    WriteLong(save, kSave);

    RecordingWindow window;
    const RunOutcome outcome = CleaningRun(save, Fs(), window);
    if (length < MAX_PATH) {
      // Its temporary file's name is longer than MAX_PATH, and must work all the same.
      EXPECT_EQ(outcome, RunOutcome::kDone);
      EXPECT_EQ(window.log, RunLog("w.bak"));
    } else {
      EXPECT_EQ(outcome, RunOutcome::kRefused);
      const Result<std::unique_ptr<ReadableFile>> open = OpenPath(save);
      EXPECT_EQ(open.status().kind(), ErrorKind::kNameTooLong);
    }
  }
}

TEST(Win32Files, OnlyRegularFilesOpen) {
  TempFolder dir;
  ASSERT_TRUE(::CreateDirectoryW(Utf8ToUtf16(dir.Path("folder.scp")).c_str(), nullptr));
  const std::wstring pipe_name = LR"(\\.\pipe\varnholt-test.scp)";
  HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                   0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const std::string& path :
       {dir.Path("folder.scp"), Utf16ToUtf8(pipe_name), std::string("NUL")}) {
    SCOPED_TRACE(path);
    const Result<std::unique_ptr<ReadableFile>> open = OpenPath(path);
    EXPECT_FALSE(open.ok());
  }
  ::CloseHandle(pipe);
}

TEST(Win32Files, FailuresCarryTheKindCodeAndTheSystemsWords) {
  TempFolder dir;
  const std::unique_ptr<Folder> folder = dir.Opened();
  const Result<std::unique_ptr<ReadableFile>> open = folder->OpenForReading("none.scp");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.status().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(open.status().native_code(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open.status().path(), dir.Path("none.scp"));
  const std::string& words = open.status().os_text();
  ASSERT_FALSE(words.empty());
  EXPECT_NE(words.back(), '\n');
  EXPECT_NE(words.back(), '.');

  EXPECT_EQ(folder->Delete("none.bak").kind(), ErrorKind::kNotFound);
  EXPECT_EQ(folder->Stamp("none.scp").status().kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(folder->Sync().ok());
  // Names are names in the folder: a path or a stream of another file is none.
  for (const char* name : {"..\\w.scp", "w.scp:stream", "C:w.scp"}) {
    EXPECT_EQ(folder->Stamp(name).status().kind(), ErrorKind::kNotFound) << name;
  }
}

// The folder is opened once, and must exist and be a folder; while a run has it open, it
// cannot be renamed, so that the names the run works with stay in it.
TEST(Win32Files, AFolderOpensOnceAndKeepsItsPlace) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  EXPECT_EQ(Fs().OpenFolder(dir.Path("none\\")).status().kind(), ErrorKind::kNotFound);
  EXPECT_FALSE(Fs().OpenFolder(dir.Path("w.scp\\")).ok());
  ASSERT_TRUE(::CreateDirectoryW(Utf8ToUtf16(dir.Path("world")).c_str(), nullptr));
  dir.Write("world\\w.scp", kSave);
  const std::wstring world = Utf8ToUtf16(dir.Path("world")), moved = Utf8ToUtf16(dir.Path("moved"));
  {
    Result<std::unique_ptr<Folder>> folder = Fs().OpenFolder(dir.Path("world\\"));
    ASSERT_TRUE(folder.ok());
    EXPECT_FALSE(::MoveFileW(world.c_str(), moved.c_str()));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_TRUE(Fs().OpenFolder(dir.Path("world\\")).ok());  // a second run may open it too
    EXPECT_TRUE(folder.value()->Stamp("w.scp").ok());
  }
  EXPECT_TRUE(::MoveFileW(world.c_str(), moved.c_str()));
}

TEST(Win32Files, StampTellsAChangedFile) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  const std::unique_ptr<Folder> folder = dir.Opened();
  Result<std::unique_ptr<ReadableFile>> open = folder->OpenForReading("w.scp");
  ASSERT_TRUE(open.ok());
  const FileStamp by_handle = open.value()->Stamp().value();
  (void)open.value()->Close();
  EXPECT_EQ(by_handle, folder->Stamp("w.scp").value());
  EXPECT_EQ(by_handle.size, kSave.size());
  // Times since 1970, as on POSIX: the file was written a moment ago.
  EXPECT_LT(std::abs(by_handle.mtime_ns / 1'000'000'000 - std::int64_t{std::time(nullptr)}),
            24 * 3600);

  dir.Write("other.scp", kSave);
  EXPECT_NE(folder->Stamp("other.scp").value().file_id, by_handle.file_id);
  dir.Write("w.scp", kSave + "more");
  EXPECT_NE(folder->Stamp("w.scp").value(), by_handle);
  // The read-only attribute is part of the file's state.
  SetReadOnly(dir.Path("other.scp"), true);
  EXPECT_NE(folder->Stamp("other.scp").value().mode, by_handle.mode);
  SetReadOnly(dir.Path("other.scp"), false);
}

// A read-only save is cleaned and stays read-only, run after run; an old backup that is
// read-only goes as rm would remove it: a file of its own, or a second name of the save,
// which then keeps its attribute.
TEST(Win32Files, ReadOnlySaveIsCleanedAndStaysReadOnly) {
  TempFolder dir;
  SaveAndOldBackup(dir);
  SetReadOnly(dir.Path("w.bak"), true);
  SetReadOnly(dir.Path("w.scp"), true);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) {
      // Left by a run that stopped after its backup: the save's second name.
      ASSERT_TRUE(::DeleteFileW(Utf8ToUtf16(dir.Path("w.bak")).c_str()));
      ASSERT_TRUE(::CreateHardLinkW(Utf8ToUtf16(dir.Path("w.bak")).c_str(),
                                    Utf8ToUtf16(dir.Path("w.scp")).c_str(), nullptr));
      ASSERT_TRUE(ReadOnly(dir.Path("w.bak")));
    }
    RecordingWindow window;
    EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kDone)
        << ::testing::PrintToString(window.log);
    EXPECT_EQ(dir.Read("w.scp"), kCleaned);
    EXPECT_EQ(dir.Read("w.bak"), run == 1 ? kSave : kCleaned);
    EXPECT_TRUE(ReadOnly(dir.Path("w.scp")));
    EXPECT_FALSE(ReadOnly(dir.Path("w.bak")));  // the next run removes it without ado
    EXPECT_EQ(dir.Names(), (Lines{"w.bak", "w.scp"}));
  }

  // A replace that fails (a scanner holds the save throughout) leaves the save as it was,
  // attribute and all.
  {
    const std::unique_ptr<Folder> folder = dir.Opened();
    Result<std::unique_ptr<ReadableFile>> held = folder->OpenForReading("w.scp");
    ASSERT_TRUE(held.ok());
    Made(*folder, "w.tmp", "new");
    Held scanner(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(folder->Replace("w.tmp", "w.scp", *held.value()).ok());
    EXPECT_TRUE(ReadOnly(dir.Path("w.scp")));
    EXPECT_FALSE(ReadOnly(dir.Path("w.tmp")));
    EXPECT_EQ(dir.Read("w.scp"), kCleaned);
  }
  SetReadOnly(dir.Path("w.scp"), false);
}

// Puts a symbolic link to target at link, and takes the link away again. Windows makes one
// itself where the user may (an administrator, or in developer mode). Wine 8 makes none:
// CreateSymbolicLinkW reports success and does nothing, and it has no junctions either.
// There a Linux link serves, made by ln (Wine starts Linux programs, but gives no handle
// to wait on them), which Wine shows as the very file it points to.
class Symlink {
 public:
  enum class Kind { kNone, kWindows, kLinux };

  Symlink(const std::string& target, const std::string& link) : link_(Utf8ToUtf16(link)) {
    if (::CreateSymbolicLinkW(link_.c_str(), Utf8ToUtf16(target).c_str(),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        Exists()) {
      kind_ = Kind::kWindows;
    } else if (Linux(L"/bin/ln -s \"" + UnixName(Utf8ToUtf16(target)) + L"\"", true)) {
      kind_ = Kind::kLinux;
    }
  }
  // Wine would delete the file a Linux link points to, and leave the link.
  ~Symlink() {
    if (kind_ == Kind::kLinux) Linux(L"/bin/rm", false);
  }
  Kind kind() const { return kind_; }

 private:
  bool Exists() const { return ::GetFileAttributesW(link_.c_str()) != INVALID_FILE_ATTRIBUTES; }

  static std::wstring UnixName(const std::wstring& path) {
    using Call = char*(CDECL*)(const wchar_t*);
    const auto call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (call == nullptr) return {};
    char* name = call(path.c_str());
    if (name == nullptr) return {};
    const std::wstring out = Utf8ToUtf16(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
  }

  // Runs a Linux program on the link and waits until the link is there (or gone).
  bool Linux(const std::wstring& command, bool made) const {
    const std::wstring link = UnixName(link_);
    if (link.empty()) return false;
    std::wstring line = command + L" \"" + link + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
      return false;
    }
    for (int i = 0; i < 500 && Exists() != made; ++i) ::Sleep(10);
    return Exists() == made;
  }

  std::wstring link_;
  Kind kind_ = Kind::kNone;
};

std::string LockPath(const TempFolder& dir) { return dir.Path("w.scp.varnholt-lock"); }

// What a killed run left at the lock's name, an empty file with one name, is used as it
// is. Anything else there may be a trap laid by whoever can write the folder: the run
// refuses it and leaves it, and what it points to, as it was. Before, the lock's
// delete-on-close removed the file a link at its name pointed to.
TEST(Win32Files, OnlyALockFileOfOurOwnIsUsedAndNothingIsChanged) {
  enum class Trap { kFile, kSymlink, kWindowsSymlink, kHardLink, kFolder };
  struct Case {
    const char* name;
    Trap trap;
    const char* contents;  // of the file at the lock's name, or the one a link points to
    bool usable;
  };
  const Case kCases[] = {
      {"our own leftover", Trap::kFile, "", true},
      {"a symbolic link", Trap::kSymlink, "precious", false},
      // Wine shows a Linux link to an empty file as an empty file of one name, which no
      // one can tell from a lock file: only a Windows link is this case.
      {"a symbolic link to an empty file", Trap::kWindowsSymlink, "", false},
      {"a second name of another file", Trap::kHardLink, "", false},
      {"a file with something in it", Trap::kFile, "not a lock", false},
      {"a folder", Trap::kFolder, "", false},
  };
  // Puts the trap at the lock's name; false where this system cannot.
  const auto plant = [](const Case& c, const TempFolder& dir, std::unique_ptr<Symlink>& link) {
    const std::wstring lock = Utf8ToUtf16(LockPath(dir));
    switch (c.trap) {
      case Trap::kFile:
        dir.Write("w.scp.varnholt-lock", c.contents);
        return true;
      case Trap::kSymlink:
      case Trap::kWindowsSymlink:
        link = std::make_unique<Symlink>(dir.Path("canary"), LockPath(dir));
        return c.trap == Trap::kSymlink ? link->kind() != Symlink::Kind::kNone
                                        : link->kind() == Symlink::Kind::kWindows;
      case Trap::kHardLink:
        return ::CreateHardLinkW(lock.c_str(), Utf8ToUtf16(dir.Path("canary")).c_str(), nullptr) !=
               0;
      case Trap::kFolder:
        return ::CreateDirectoryW(lock.c_str(), nullptr) != 0;
    }
    return false;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    dir.Write("w.scp", "[A]\n");
    const std::string canary = c.trap == Trap::kFile ? "" : c.contents;
    dir.Write("canary", canary);
    std::unique_ptr<Symlink> link;
    if (!plant(c, dir, link)) {
      std::printf("not shown here: %s\n", c.name);
      continue;
    }
    const std::string lock = LockPath(dir);
    Result<std::unique_ptr<SaveLock>> taken = dir.Opened()->LockSave("w.scp");
    EXPECT_EQ(taken.ok(), c.usable);
    if (c.usable) {
      taken.value().reset();
      EXPECT_EQ(AttributesOf(lock), INVALID_FILE_ATTRIBUTES);
      continue;
    }
    EXPECT_EQ(taken.status().kind(), ErrorKind::kForeign);
    EXPECT_NE(AttributesOf(lock), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(dir.Read("canary"), canary);
    RecordingWindow window;
    EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kFailed);
    ASSERT_FALSE(window.log.empty());
    const std::string folder = dir.Path("");  // ends in the separator
    EXPECT_EQ(window.log.front(), "Ошибка: не удалось создать файл в папке " +
                                      folder.substr(0, folder.size() - 1) +
                                      ": чужой файл или ссылка.");
    EXPECT_EQ(dir.Read("canary"), canary);
  }
}

// A save reached through a symbolic link gets a copy for its backup: a second name made
// through the link would be one of the file it points to, which keeps what the server
// writes to it next. Wine cannot show this: it makes no Windows links, and shows a Linux
// link as the file itself.
TEST(Win32Files, BackupOfASymlinkedSaveIsTheOriginal) {
  TempFolder dir;
  const std::string original = "[A]\r\n\r\n[WORLDITEM I_WORLDGEM_BIT]\r\nP=1\r\n\r\n";
  dir.Write("real.scp", original);
  Symlink link(dir.Path("real.scp"), dir.Path("w.scp"));
  if (link.kind() != Symlink::Kind::kWindows) GTEST_SKIP() << "no Windows links here";
  RecordingWindow window;
  ASSERT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kDone);
  EXPECT_EQ(AttributesOf(dir.Path("w.bak")) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  dir.Write("real.scp", "written later by the server");
  EXPECT_EQ(dir.Read("w.bak"), original);
  EXPECT_EQ(dir.Read("w.scp"), "[A]\r\n\r\n");
}

// The one Windows-1251 table both views display texts with, against the system's own.
TEST(Win32Files, Cp1251TableMatchesTheSystemCodePage) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char byte = static_cast<char>(b);
    wchar_t wide = 0;
    ASSERT_EQ(::MultiByteToWideChar(1251, 0, &byte, 1, &wide, 1), 1);
    EXPECT_EQ(static_cast<char16_t>(wide), kCp1251High[b - 0x80]) << "byte 0x" << std::hex << b;
  }
}

// The names in a folder, sorted.
Lines NamesIn(const std::string& folder) {
  Lines names;
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(Utf8ToUtf16(folder + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Utf16ToUtf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Stops the run at its first look: after the backup and the temporary file are made.
class StopAtOnce final : public RunWatcher {
 public:
  void Progress(std::uint64_t, std::uint64_t) override {}
  bool StopRequested() override { return true; }
};

// The process's current folder, set elsewhere for as long as it lives.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) {
    ::GetCurrentDirectoryW(MAX_PATH, before_);
    set_ = ::SetCurrentDirectoryW(Utf8ToUtf16(folder).c_str()) != 0;
  }
  ~CurrentFolder() { ::SetCurrentDirectoryW(before_); }
  bool set() const { return set_; }

 private:
  wchar_t before_[MAX_PATH] = {};
  bool set_ = false;
};

// A name that a run removes goes aside first, in its own folder: never into the process's
// current folder, wherever that is, and never failing for it being on another drive. A
// stopped run removes its temporary file and its backup, a second name of the save, and puts
// the previous backup back; a scanner holding the save with leave to delete keeps the
// removed names in place until it lets go.
TEST(Win32Files, RemovedNamesStayInTheSavesFolderWhereverTheCurrentFolderIs) {
  const TempFolder same_drive;
  // Wine maps Z: to the Linux root: a drive of its own beside C:.
  const std::string other_drive =
      "Z:\\tmp\\varnholt-current-" + std::to_string(::GetCurrentProcessId()) + "\\";
  const bool has_other_drive = ::CreateDirectoryW(Utf8ToUtf16(other_drive).c_str(), nullptr);
  for (const std::string& current : {same_drive.Path(""), other_drive}) {
    SCOPED_TRACE(current);
    if (current == other_drive && !has_other_drive) {
      std::printf("not shown here: a current folder on another drive\n");
      continue;
    }
    TempFolder dir;
    SaveAndOldBackup(dir);
    Held scanner(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(scanner.ok());
    StopAtOnce stop;
    RunOptions options;
    options.watcher = &stop;
    RecordingWindow window;
    {
      const CurrentFolder elsewhere(current);
      ASSERT_TRUE(elsewhere.set());
      EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window, options).outcome,
                RunOutcome::kStopped);
    }
    EXPECT_EQ(NamesIn(current), Lines{});
    ASSERT_GE(window.log.size(), 2u);
    EXPECT_EQ(Lines(window.log.end() - 2, window.log.end()),
              (Lines{"Файл w.scp не изменён.", "Прежний файл w.bak возвращён на место."}));
    scanner.Close();
    EXPECT_EQ(NamesIn(current), Lines{});
    ExpectUntouched(dir);
  }
  ::RemoveDirectoryW(Utf8ToUtf16(other_drive).c_str());
}

bool VolumeSaysLinks(const std::string& path) {
  Held file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  DWORD flags = 0;
  return file.ok() &&
         ::GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                         0) &&
         (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
}

// A program that holds the save without leave to delete it (a backup agent reading it)
// keeps every rename over it out, and every removal of its names: the backup's second name
// could not be taken away again after the failed replace, and the previous backup would stay
// aside. Such a save is refused before anything changes.
TEST(Win32Files, ASaveThatCannotBeReplacedIsRefusedBeforeAnythingChanges) {
  for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    TempFolder dir;
    SaveAndOldBackup(dir);
    Held agent(dir.Path("w.scp"), GENERIC_READ, share);
    ASSERT_TRUE(agent.ok());
    RecordingWindow window;
    const RunResult result = CleaningRun(dir.Path("w.scp"), Fs(), window, RunOptions{});
    EXPECT_EQ(result.outcome, RunOutcome::kRefused);
    EXPECT_EQ(result.refusal.kind(), ErrorKind::kBusy);
    EXPECT_EQ(result.refusal.native_code(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(window.calls,
              (Lines{"lock", "box Ошибка: Файл не найден, или нет доступа.", "unlock"}));
    agent.Close();
    ExpectUntouched(dir);
  }

  // One that comes once the run has the save is found before the backup is made, where the
  // volume says it makes second names (Wine says so of none).
  TempFolder dir;
  dir.Write("w.scp", kSave);
  if (!VolumeSaysLinks(dir.Path("w.scp"))) {
    std::printf("not shown here: a holder that comes after the trial open\n");
    return;
  }
  const std::unique_ptr<Folder> folder = dir.Opened();
  Result<std::unique_ptr<ReadableFile>> save = folder->OpenForReading("w.scp");
  ASSERT_TRUE(save.ok());
  Held agent(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(folder->MakeBackup(*save.value(), "w.scp", "w.bak").kind(), ErrorKind::kBusy);
  EXPECT_EQ(dir.Names(), (Lines{"w.scp"}));
}

// The DACL of the file at path in the system's string form, empty where it has none to tell.
std::string DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(Utf8ToUtf16(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::string out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = Utf16ToUtf8(text);
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

// Gives the file at path the DACL of an SDDL string ("D:..."), protected from inheritance.
bool SetDacl(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  const bool ok =
      ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) &&
      ::SetNamedSecurityInfoW(Utf8ToUtf16(path).data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  ::LocalFree(sd);
  return ok;
}

// The cleaned save is the same file to everyone who used it: its attributes, its
// permissions, its named streams and its other names are what they were, as far as the
// system keeps them. Wine keeps of a DACL what the Linux file's permission bits can hold,
// and no streams: there a "name:stream" is refused or made as a file of that name.
TEST(Win32Files, TheCleanedSaveKeepsWhatTheSaveCarries) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  dir.Write("w.scp:origin", "server 7");
  const bool streams = dir.Read("w.scp:origin") == "server 7" && dir.Names() == Lines{"w.scp"};
  const wchar_t* kDacl = L"D:P(A;;FA;;;WD)(A;;FR;;;BU)";
  dir.Write("fresh", "");
  const bool dacls =
      SetDacl(dir.Path("w.scp"), kDacl) && DaclOf(dir.Path("w.scp")) != DaclOf(dir.Path("fresh"));
  const std::string dacl = DaclOf(dir.Path("w.scp"));
  ::DeleteFileW(Utf8ToUtf16(dir.Path("fresh")).c_str());
  if (!streams) {
    std::printf("not shown here: named streams\n");
    ::DeleteFileW(Utf8ToUtf16(dir.Path("w.scp:origin")).c_str());
  }
  if (!dacls) std::printf("not shown here: a DACL of the save's own\n");
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(::SetFileAttributesW(Utf8ToUtf16(dir.Path("w.scp")).c_str(), kept));
  ASSERT_TRUE(::CreateHardLinkW(Utf8ToUtf16(dir.Path("other.scp")).c_str(),
                                Utf8ToUtf16(dir.Path("w.scp")).c_str(), nullptr));

  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kDone);
  Lines log = RunLog("w.bak");
  log.insert(log.begin(),
             "У файла w.scp есть другие имена (1): очистка заменит только это имя, другие "
             "сохранят прежнее содержимое.");
  EXPECT_EQ(window.log, log);
  EXPECT_EQ(dir.Read("w.scp"), kCleaned);
  EXPECT_EQ(dir.Read("other.scp"), kSave);
  EXPECT_EQ(AttributesOf(dir.Path("w.scp")) & (kept | FILE_ATTRIBUTE_READONLY), kept);
  if (dacls) {
    EXPECT_EQ(DaclOf(dir.Path("w.scp")), dacl);
  }
  if (streams) {
    EXPECT_EQ(dir.Read("w.scp:origin"), "server 7");
  }
}

std::optional<std::string> ReadAt(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A full volume is said as such, also where the system answers a create with "access
// denied", as a full FAT volume does. Wine shows that answer only where the Linux side
// refuses the create for want of leave (EPERM), so the test runs on a volume of a few
// blocks that scripts/test-mingw.sh mounts as root (VARNHOLT_FULL_VOLUME: its Windows path),
// with a folder in it marked immutable ("closed"), and fills it itself.
TEST(Win32Files, AFullVolumeIsSaidAsSuch) {
  const char* volume_env = std::getenv("VARNHOLT_FULL_VOLUME");
  if (volume_env == nullptr) GTEST_SKIP() << "no small volume here (see scripts/test-mingw.sh)";
  const std::string volume = std::string(volume_env) + "\\";
  const auto create_in_closed = [&] {
    Result<std::unique_ptr<Folder>> closed = Fs().OpenFolder(volume + "closed\\");
    if (!closed.ok()) return closed.status().kind();
    return closed.value()->CreateNew("w.scp.varnholt-tmp", nullptr).status().kind();
  };
  // With room left the refusal is one of leave.
  EXPECT_EQ(create_in_closed(), ErrorKind::kAccessDenied);

  const std::string save = volume + "w.scp", backup = volume + "w.bak";
  WriteLong(save, kSave);
  WriteLong(backup, "old backup");
  const std::wstring filler = Utf8ToUtf16(volume + "filler");
  HANDLE fill = ::CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(fill, INVALID_HANDLE_VALUE);
  const std::string block(4096, 'f');
  DWORD done = 0;
  while (::WriteFile(fill, block.data(), static_cast<DWORD>(block.size()), &done, nullptr)) {
  }
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_DISK_FULL});
  ::CloseHandle(fill);

  EXPECT_EQ(create_in_closed(), ErrorKind::kNoSpace);
  RecordingWindow window;
  EXPECT_EQ(CleaningRun(save, Fs(), window), RunOutcome::kFailed);
  ASSERT_GE(window.log.size(), 3u);
  EXPECT_NE(window.log[window.log.size() - 3].find(
                "Ошибка: не удалось записать w.scp.varnholt-tmp: нет места на диске"),
            std::string::npos)
      << ::testing::PrintToString(window.log);
  EXPECT_EQ(Lines(window.log.end() - 2, window.log.end()),
            (Lines{"Файл w.scp не изменён.", "Прежний файл w.bak возвращён на место."}));
  EXPECT_EQ(ReadAt(save), kSave);
  EXPECT_EQ(ReadAt(backup), "old backup");
  EXPECT_EQ(NamesIn(volume), (Lines{"closed", "filler", "w.bak", "w.scp"}));
  for (const char* name : {"filler", "w.bak", "w.scp"}) {
    ::DeleteFileW(Utf8ToUtf16(volume + name).c_str());
  }
}

}  // namespace
}  // namespace varnholt
