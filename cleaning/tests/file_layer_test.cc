// The platform's own file layer: the save's lock between threads and between processes,
// and deleting as rm does.
#include "cleaning/file_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cleaning/run.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/tests/test_files.h"

#if defined(_WIN32)
#include <windows.h>

#include "cleaning/utf16_win32.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace varnholt {
namespace {

using testing::TempFolder;
using Lines = std::vector<std::string>;

FileSystem& Fs() { return PlatformFileSystem(); }

bool Taken(const Result<std::unique_ptr<SaveLock>>& lock) {
  return !lock.ok() && lock.status().kind() == ErrorKind::kTaken;
}

// The lock holder program, started on a save and killed when the test says so.
class HolderProcess {
 public:
  explicit HolderProcess(const std::string& save) {
#if defined(_WIN32)
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring exe =
        (std::filesystem::path(self).parent_path() / L"varnholt_lock_holder.exe").wstring();
    // The holder reads its argument in the ANSI code page: the tests' folders are ASCII.
    std::wstring line = L"\"" + exe + L"\" \"" + Utf8ToUtf16(save) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &info)) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
#else
    const std::string exe =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "varnholt_lock_holder")
            .string();
    std::string arg0 = exe, arg1 = save;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
#endif
  }
  ~HolderProcess() { Kill(); }

  bool started() const {
#if defined(_WIN32)
    return process_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  // Ends it at once, as a crash would: it gets no chance to let go of anything itself.
  void Kill() {
#if defined(_WIN32)
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 9);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(process_);
    process_ = nullptr;
#else
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
#endif
  }

 private:
#if defined(_WIN32)
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

// The listing the kept backups are found by: the names beginning with the prefix, as they
// stand (Windows' search also matches other letter cases and short names).
TEST(FolderNames, ListsTheNamesThatBeginWithThePrefix) {
  TempFolder dir;
  for (const char* name : {"w.scp", "w.bak", "w.2027-01-01_000000.bak", "W.x", "wx.bak", "a"}) {
    dir.Write(name, "x");
  }
  std::filesystem::create_directory(dir.dir() / "w.folder");
  Result<std::vector<std::string>> names = dir.Opened()->Names("w.");
  ASSERT_TRUE(names.ok());
  std::sort(names.value().begin(), names.value().end());
  EXPECT_EQ(names.value(), (Lines{"w.2027-01-01_000000.bak", "w.bak", "w.folder", "w.scp"}));
  names = dir.Opened()->Names("none.");
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names.value().empty());
}

TEST(FolderNames, KeepingThreeOnRealFilesLeavesTheThreeNewestOriginals) {
  TempFolder dir;
  dir.Write("w.bak", "day 0");
  for (int day = 1; day <= 4; ++day) {
    dir.Write("w.scp", "[DAY]\nN=" + std::to_string(day) + "\n");
    testing::RecordingWindow window;
    RunOptions options;
    options.keep = 3;
    const RunResult r = CleaningRun(dir.Path("w.scp"), Fs(), window, options);
    ASSERT_EQ(r.outcome, RunOutcome::kDone) << day;
    EXPECT_TRUE(r.untidy.ok());
  }
  const Lines names = dir.Names();
  ASSERT_EQ(names.size(), 4u) << names.size();
  EXPECT_EQ(dir.Read(names[0]), "[DAY]\nN=2\n");  // the older generation sorts first
  EXPECT_EQ(dir.Read(names[1]), "[DAY]\nN=3\n");
  EXPECT_EQ(names[2], "w.bak");
  EXPECT_EQ(dir.Read("w.bak"), "[DAY]\nN=4\n");
}

TEST(SaveLock, KeepsEveryOtherHolderOffUntilLetGo) {
  TempFolder dir;
  dir.Write("w.scp", "save");
  dir.Write("other.scp", "another save in the same folder");
  Result<std::unique_ptr<SaveLock>> first = dir.Opened()->LockSave("w.scp");
  ASSERT_TRUE(first.ok()) << first.status().os_text();
  EXPECT_TRUE(Taken(dir.Opened()->LockSave("w.scp")));
  EXPECT_TRUE(dir.Opened()->LockSave("other.scp").ok());
  first.value().reset();
  EXPECT_EQ(dir.Names(), (Lines{"other.scp", "w.scp"}));
  EXPECT_TRUE(dir.Opened()->LockSave("w.scp").ok());
}

// Taking and letting go as fast as threads can: never two holders at once. On POSIX the
// lock file goes with its holder, and a thread that opened it just before must not take
// the removed file's lock for the save's.
TEST(SaveLock, OneHolderAtATimeAmongRacingThreads) {
  TempFolder dir;
  const std::string save = dir.Path("w.scp");
  std::atomic<int> holders{0}, overlaps{0}, held{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        Result<std::unique_ptr<SaveLock>> lock = dir.Opened()->LockSave("w.scp");
        if (!lock.ok()) {
          if (!Taken(lock)) ++errors;
          continue;
        }
        ++held;
        if (holders.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        holders.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(held.load(), 0);
  EXPECT_EQ(dir.Names(), Lines{});
  std::printf("held %d times of 20000\n", held.load());
}

// Held by another process, which is then killed: the system lets go of its lock, and a
// lock file it leaves blocks nothing.
TEST(SaveLock, AKilledHolderProcessLetsGo) {
  TempFolder dir;
  dir.Write("w.scp", "save");
  const std::string save = dir.Path("w.scp");
  HolderProcess holder(save);
  ASSERT_TRUE(holder.started());
  bool taken = false;
  for (int i = 0; i < 2000 && !taken; ++i) {
    taken = Taken(dir.Opened()->LockSave("w.scp"));
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(taken) << "the other process never took the lock";

  testing::RecordingWindow window;
  EXPECT_EQ(CleaningRun(save, Fs(), window), RunOutcome::kFailed);
  EXPECT_EQ(window.log.front(),
            "Ошибка: не удалось заблокировать w.scp: сохранение обрабатывает другой запуск.");

  holder.Kill();
#if defined(_WIN32)
  EXPECT_EQ(dir.Names(), Lines{"w.scp"});  // the system removes it with the last handle
#else
  EXPECT_EQ(dir.Names(), (Lines{"w.scp", "w.scp.varnholt-lock"}));
#endif
  Result<std::unique_ptr<SaveLock>> lock = dir.Opened()->LockSave("w.scp");
  ASSERT_TRUE(lock.ok()) << lock.status().os_text();
  lock.value().reset();
  EXPECT_EQ(dir.Names(), Lines{"w.scp"});
}

// A power loss can leave the lock file on disk, with nobody holding it.
TEST(SaveLock, ALockFileWithNoHolderBlocksNothing) {
  TempFolder dir;
  dir.Write("w.scp", "[A]\n");
  dir.Write("w.scp.varnholt-lock", "");
  testing::RecordingWindow window;
  EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kDone);
  EXPECT_EQ(dir.Names(), (Lines{"w.bak", "w.scp"}));
}

std::unique_ptr<WritableFile> MadeWith(Folder& folder, const std::string& name,
                                       const std::string& bytes) {
  Result<std::unique_ptr<WritableFile>> out = folder.CreateNew(name, nullptr);
  EXPECT_TRUE(out.ok());
  EXPECT_TRUE(out.value()->Append(bytes).ok());
  EXPECT_TRUE(out.value()->Close().ok());
  return std::move(out.value());
}

// The save "old", held as a run holds it (its stamp taken), and the copy "new" made at
// w.tmp, ready to replace it.
std::unique_ptr<ReadableFile> HeldWithCopy(Folder& folder) {
  Result<std::unique_ptr<ReadableFile>> held = folder.OpenForReading("w.scp");
  EXPECT_TRUE(held.ok() && held.value()->Stamp().ok());
  MadeWith(folder, "w.tmp", "new");
  return std::move(held.value());
}

// Only the very file the folder made goes in the save's place: whatever the folder's owner
// put at the temporary name since is refused, the save left as it was. Without anyone in
// the way the copy replaces the save, and the old file's swapped name goes.
TEST(RealFiles, ReplacePutsOnlyItsOwnCopyInTheSavesPlace) {
  TempFolder dir;
  dir.Write("w.scp", "old");
  std::unique_ptr<Folder> folder = dir.Opened();
  std::unique_ptr<ReadableFile> held = HeldWithCopy(*folder);
  dir.Write("theirs", "their file");
  std::filesystem::rename(dir.dir() / "theirs", dir.dir() / "w.tmp");
  EXPECT_EQ(folder->Replace("w.tmp", "w.scp", *held).kind(), ErrorKind::kChanged);
  EXPECT_EQ(dir.Read("w.scp"), "old");

  ASSERT_TRUE(std::filesystem::remove(dir.dir() / "w.tmp"));
  held = HeldWithCopy(*folder);
  EXPECT_TRUE(folder->Replace("w.tmp", "w.scp", *held).ok());
  EXPECT_EQ(dir.Names(), (Lines{"w.scp"}));
  EXPECT_EQ(dir.Read("w.scp"), "new");
}

#if !defined(_WIN32)
// The copy made like the save takes the save's room at once, where the file system can give
// it, past its end: its size is only ever what was written, and its flush gives back the
// room it did not use.
TEST(PosixFiles, ACopyTakesTheSavesRoomAtOnceAndKeepsOnlyWhatWasWritten) {
  TempFolder dir;
  constexpr long kSave = 4 << 20;
  dir.Write("w.scp", std::string(kSave, 'x'));
  std::unique_ptr<Folder> folder = dir.Opened();
  Result<std::unique_ptr<ReadableFile>> held = folder->OpenForReading("w.scp");
  ASSERT_TRUE(held.ok());
  Result<std::unique_ptr<WritableFile>> out = folder->CreateNew("w.tmp", held.value().get());
  ASSERT_TRUE(out.ok());
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("w.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  if (st.st_blocks == 0) GTEST_SKIP() << "this file system takes no room beforehand";
  EXPECT_GE(st.st_blocks * 512, kSave);
  ASSERT_TRUE(out.value()->Append("cleaned\r\n").ok());
  ASSERT_EQ(::stat(dir.Path("w.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 9);
  ASSERT_TRUE(out.value()->Sync().ok());
  ASSERT_TRUE(out.value()->Close().ok());
  EXPECT_EQ(dir.Read("w.tmp"), "cleaned\r\n");
  ASSERT_EQ(::stat(dir.Path("w.tmp").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, kSave / 4);
}

// As rm does it: what the user may not read but the folder lets them remove, a leftover
// and an old backup of mode 000, goes. Root reads everything, so as root the run is made
// by nobody, in a folder of nobody's.
TEST(PosixFiles, RunRemovesLeftoversTheUserMayNotRead) {
  TempFolder dir;
  dir.Write("w.scp", "[WORLDITEM I_WORLDGEM_BIT]\n\n");
  dir.Write("w.bak", "old backup");
  dir.Write("w.scp.varnholt-tmp", "left by an interrupted run");
  ASSERT_EQ(::chmod(dir.Path("w.bak").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.Path("w.scp.varnholt-tmp").c_str(), 0), 0);
  const bool as_nobody = ::geteuid() == 0;
  if (as_nobody) {
    constexpr uid_t kNobody = 65534;
    for (const char* name : {"", "w.scp", "w.bak", "w.scp.varnholt-tmp"}) {
      ASSERT_EQ(::chown(dir.Path(name).c_str(), kNobody, kNobody), 0);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
      testing::RecordingWindow window;
      ::_exit(CleaningRun(dir.Path("w.scp"), Fs(), window) == RunOutcome::kDone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    testing::RecordingWindow window;
    EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kDone)
        << ::testing::PrintToString(window.log);
  }
  EXPECT_EQ(dir.Names(), (Lines{"w.bak", "w.scp"}));
  EXPECT_EQ(dir.Read("w.scp"), "");
}

// A writer that opened the save by its name just before the replace: with a lease its open
// waits for the run to let go and then goes on in whatever file it found, without one it
// writes at once. Either way the replace must see it and put the old file back, so that
// what it wrote is in the save, never only in the file that the replace takes off its name.
TEST(PosixFiles, ReplaceGivesWayToAWriterThatCameInTheLastInstant) {
  TempFolder dir;
  dir.Write("w.scp", "old");
  std::unique_ptr<Folder> folder = dir.Opened();
  std::unique_ptr<ReadableFile> held = HeldWithCopy(*folder);
  const std::string save = dir.Path("w.scp");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The lease lives as long as any copy of its descriptor, this process's included.
    for (int fd = 3; fd < 1024; ++fd) (void)::close(fd);
    const int fd = ::open(save.c_str(), O_WRONLY | O_APPEND);
    ::_exit(fd >= 0 && ::write(fd, "+late", 5) == 5 ? 0 : 1);
  }
  // Long enough for its open to reach the lease, or its write the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(folder->Replace("w.tmp", "w.scp", *held).kind(), ErrorKind::kChanged);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.Read("w.scp"), "old+late");
  EXPECT_EQ(dir.Read("w.tmp"), "new");  // for the run to remove, as after any failure
}

// A save reached through a symbolic link: the backup must hold the original itself, not be
// a second link that shows whatever the file it points to holds next.
TEST(PosixFiles, BackupOfASymlinkedSaveIsTheOriginal) {
  TempFolder dir;
  const std::string original = "[A]\r\n\r\n[WORLDITEM I_WORLDGEM_BIT]\r\nP=1\r\n\r\n";
  dir.Write("real.scp", original);
  ASSERT_EQ(::symlink(dir.Path("real.scp").c_str(), dir.Path("w.scp").c_str()), 0);
  testing::RecordingWindow window;
  ASSERT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kDone);

  struct stat backup {};
  ASSERT_EQ(::lstat(dir.Path("w.bak").c_str(), &backup), 0);
  EXPECT_TRUE(S_ISREG(backup.st_mode));
  dir.Write("real.scp", "written later by the server");
  EXPECT_EQ(dir.Read("w.bak"), original);
  EXPECT_EQ(dir.Read("w.scp"), "[A]\r\n\r\n");
}

// What a killed run of this user left at the lock's name, an empty file with one name, is
// used as it is. Anything else there may be a trap laid by whoever can write the folder (a
// link to a file of theirs, a second name of a file the run must not touch): the run
// refuses it and leaves it, and what it points to, as it was.
TEST(PosixFiles, OnlyALockFileOfOurOwnIsUsedAndNothingIsChanged) {
  using Plant = void (*)(const TempFolder& dir, const std::string& lock, const std::string& canary);
  struct Case {
    const char* name;
    Plant plant;
    bool usable;
  };
  const Case kCases[] = {
      {"our own leftover",
       [](const TempFolder&, const std::string& lock, const std::string&) {
         ::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0600));
       },
       true},
      {"a symbolic link",
       [](const TempFolder&, const std::string& lock, const std::string& canary) {
         ASSERT_EQ(::symlink(canary.c_str(), lock.c_str()), 0);
       },
       false},
      {"a second name of another file",
       [](const TempFolder&, const std::string& lock, const std::string& canary) {
         ASSERT_EQ(::link(canary.c_str(), lock.c_str()), 0);
       },
       false},
      {"a file with something in it",
       [](const TempFolder& dir, const std::string&, const std::string&) {
         dir.Write("w.scp.varnholt-lock", "not a lock");
       },
       false},
      {"a folder",
       [](const TempFolder&, const std::string& lock, const std::string&) {
         ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    dir.Write("w.scp", "[A]\n");
    dir.Write("canary", "");  // empty, as a lock file would be
    const std::string lock = dir.Path("w.scp.varnholt-lock"), canary = dir.Path("canary");
    ASSERT_EQ(::chmod(canary.c_str(), 0600), 0);
    c.plant(dir, lock, canary);
    struct stat before {};
    ASSERT_EQ(::lstat(lock.c_str(), &before), 0);

    Result<std::unique_ptr<SaveLock>> taken = dir.Opened()->LockSave("w.scp");
    EXPECT_EQ(taken.ok(), c.usable);
    if (c.usable) {
      struct stat held {};
      ASSERT_EQ(::lstat(lock.c_str(), &held), 0);
      EXPECT_EQ(held.st_mode, before.st_mode);  // not made readable for others
      taken.value().reset();
      EXPECT_NE(::access(lock.c_str(), F_OK), 0);
      continue;
    }
    EXPECT_EQ(taken.status().kind(), ErrorKind::kForeign);
    struct stat after {};
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    struct stat target {};
    ASSERT_EQ(::stat(canary.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.Read("canary"), "");
    testing::RecordingWindow window;
    EXPECT_EQ(CleaningRun(dir.Path("w.scp"), Fs(), window), RunOutcome::kFailed);
    const std::string folder = dir.Path("");  // ends in the separator
    EXPECT_EQ(window.log.front(), "Ошибка: не удалось создать файл в папке " +
                                      folder.substr(0, folder.size() - 1) +
                                      ": чужой файл или ссылка.");
  }
}

// Another user's leftover is refused too: only root can make one here.
TEST(PosixFiles, ALockFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempFolder dir;
  dir.Write("w.scp", "[A]\n");
  dir.Write("w.scp.varnholt-lock", "");
  ASSERT_EQ(::chown(dir.Path("w.scp.varnholt-lock").c_str(), 65534, 65534), 0);
  Result<std::unique_ptr<SaveLock>> taken = dir.Opened()->LockSave("w.scp");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.status().kind(), ErrorKind::kForeign);
}
#endif

}  // namespace
}  // namespace varnholt
