// The Win32 file layer against the real Windows API (under Wine in CI): sharing, the
// backup that never overwrites, the retry around the replace, names beyond ASCII and
// beyond MAX_PATH.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/file_layer.h"
#include "cleaning/run.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/tests/test_files.h"
#include "cleaning/win32_utf16.h"

namespace varnholt {
namespace {

using testing::RecordingWindow;
using testing::TempFolder;
using Lines = std::vector<std::string>;

const std::string H = "[WORLDITEM I_WORLDGEM_BIT]";
const std::string kSave = "[A]\nX=1\n\n" + H + "\nSERIAL=1\n\n[B]\n";
const std::string kCleaned = "[A]\r\nX=1\r\n\r\n[B]\r\n";

FileSystem& Fs() { return PlatformFileSystem(); }

// A handle of "another program", closed when the test is done with it.
class Held {
 public:
  Held(const std::string& path, DWORD access, DWORD share)
      : h_(::CreateFileW(Utf8ToUtf16(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Held() { Close(); }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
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

// Writes a new file by its extended name, which has no length limit.
void WriteLong(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW((LR"(\\?\)" + Utf8ToUtf16(path)).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  ::CloseHandle(h);
}

TEST(Win32Files, SaveHeldOpenForWritingFailsTheTrialOpenAndNothingIsTouched) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  dir.Write("w.bak", "old backup");
  Held server(dir.Path("w.scp"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(server.ok());

  Result<std::unique_ptr<ReadableFile>> open = Fs().OpenForReading(dir.Path("w.scp"));
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.status().kind(), ErrorKind::kBusy);
  EXPECT_EQ(open.status().native_code(), ERROR_SHARING_VIOLATION);

  RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kRefused);
  EXPECT_EQ(window.calls,
            (Lines{"lock", "box Ошибка: Файл не найден, или нет доступа.", "unlock"}));
  server.Close();
  EXPECT_EQ(dir.Read("w.scp"), kSave);
  EXPECT_EQ(dir.Read("w.bak"), "old backup");
  EXPECT_EQ(dir.Names(), (Lines{"w.bak", "w.scp"}));
}

TEST(Win32Files, ReaderLetsOthersReadButNotWrite) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  Result<std::unique_ptr<ReadableFile>> open = Fs().OpenForReading(dir.Path("w.scp"));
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
  Result<std::unique_ptr<WritableFile>> clash = Fs().CreateNew(dir.Path("taken.scp"), "");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.status().kind(), ErrorKind::kExists);
  EXPECT_EQ(dir.Read("taken.scp"), "someone's file");

  Result<std::unique_ptr<WritableFile>> out =
      Fs().CreateNew(dir.Path("new.tmp"), dir.Path("taken.scp"));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(Held(dir.Path("new.tmp"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
  EXPECT_FALSE(Held(dir.Path("new.tmp"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
  EXPECT_TRUE(out.value()->Append("bytes").ok());
  EXPECT_TRUE(out.value()->Sync().ok());
  EXPECT_TRUE(out.value()->Close().ok());
  EXPECT_EQ(dir.Read("new.tmp"), "bytes");
}

TEST(Win32Files, BackupNeverReplacesAnExistingFile) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  dir.Write("w.bak", "old backup");
  const Status s = Fs().MakeBackup(dir.Path("w.scp"), dir.Path("w.bak"));
  EXPECT_EQ(s.kind(), ErrorKind::kExists);
  EXPECT_EQ(dir.Read("w.bak"), "old backup");
  EXPECT_EQ(dir.Read("w.scp"), kSave);

  ASSERT_TRUE(Fs().Delete(dir.Path("w.bak")).ok());
  ASSERT_TRUE(Fs().MakeBackup(dir.Path("w.scp"), dir.Path("w.bak")).ok());
  EXPECT_EQ(dir.Read("w.bak"), kSave);
  // Where the volume has hard links, the backup is the save's second name.
  EXPECT_EQ(Fs().Stamp(dir.Path("w.bak")).value(), Fs().Stamp(dir.Path("w.scp")).value());
}

TEST(Win32Files, ReplaceWaitsBrieflyForAnotherProgramAndThenGivesUp) {
  TempFolder dir;
  dir.Write("w.scp", "old");
  dir.Write("w.tmp", "new");
  {
    // Held as a scanner would, without leave to delete: the rename over it must wait.
    Held scanner(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(scanner.ok());
    const Status s = Fs().Replace(dir.Path("w.tmp"), dir.Path("w.scp"));
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.kind(), ErrorKind::kNone);
    EXPECT_FALSE(s.os_text().empty());
  }
  EXPECT_EQ(dir.Read("w.scp"), "old");
  EXPECT_EQ(dir.Read("w.tmp"), "new");

  auto scanner = std::make_unique<Held>(dir.Path("w.scp"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(scanner->ok());
  std::thread release([&] {
    ::Sleep(100);
    scanner->Close();
  });
  const Status s = Fs().Replace(dir.Path("w.tmp"), dir.Path("w.scp"));
  release.join();
  EXPECT_TRUE(s.ok()) << s.native_code() << " " << s.os_text();
  EXPECT_EQ(dir.Read("w.scp"), "new");
  EXPECT_EQ(dir.Names(), (Lines{"w.scp"}));
}

// A cloud-sync client or a scanner holding the old backup: the run waits briefly for it, and
// if it stays held, stops before anything changed and says why.
TEST(Win32Files, HeldOldBackupStopsTheRunCleanlyUnlessReleasedSoon) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  dir.Write("w.bak", "old backup");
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
  EXPECT_EQ(dir.Read("w.scp"), kSave);
  EXPECT_EQ(dir.Read("w.bak"), "old backup");
  EXPECT_EQ(dir.Names(), (Lines{"w.bak", "w.scp"}));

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

// Two runs on one save: the second cannot remove the first one's temporary file while it is
// being written, and stops before changing anything.
TEST(Win32Files, TemporaryFileOfARunStillGoingIsNoLeftover) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  Result<std::unique_ptr<WritableFile>> other = Fs().CreateNew(dir.Path("w.scp.varnholt-tmp"), "");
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
      const Result<std::unique_ptr<ReadableFile>> open = Fs().OpenForReading(save);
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
    const Result<std::unique_ptr<ReadableFile>> open = Fs().OpenForReading(path);
    EXPECT_FALSE(open.ok());
  }
  ::CloseHandle(pipe);
}

TEST(Win32Files, FailuresCarryTheKindCodeAndTheSystemsWords) {
  TempFolder dir;
  const Result<std::unique_ptr<ReadableFile>> open = Fs().OpenForReading(dir.Path("none.scp"));
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.status().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(open.status().native_code(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open.status().path(), dir.Path("none.scp"));
  const std::string& words = open.status().os_text();
  ASSERT_FALSE(words.empty());
  EXPECT_NE(words.back(), '\n');
  EXPECT_NE(words.back(), '.');

  EXPECT_EQ(Fs().Delete(dir.Path("none.bak")).kind(), ErrorKind::kNotFound);
  EXPECT_EQ(Fs().Stamp(dir.Path("none.scp")).status().kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(Fs().SyncFolder(dir.Path("")).ok());
}

TEST(Win32Files, StampTellsAChangedFile) {
  TempFolder dir;
  dir.Write("w.scp", kSave);
  Result<std::unique_ptr<ReadableFile>> open = Fs().OpenForReading(dir.Path("w.scp"));
  ASSERT_TRUE(open.ok());
  const FileStamp by_handle = open.value()->Stamp().value();
  (void)open.value()->Close();
  EXPECT_EQ(by_handle, Fs().Stamp(dir.Path("w.scp")).value());
  EXPECT_EQ(by_handle.size, kSave.size());

  dir.Write("other.scp", kSave);
  EXPECT_NE(Fs().Stamp(dir.Path("other.scp")).value().file_id, by_handle.file_id);
  dir.Write("w.scp", kSave + "more");
  EXPECT_NE(Fs().Stamp(dir.Path("w.scp")).value(), by_handle);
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

}  // namespace
}  // namespace varnholt
