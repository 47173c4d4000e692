// The file layer on POSIX systems.
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/posix_fd.h"
#include "cleaning/walk_posix.h"

namespace varnholt {
namespace {

using posix::Fd;
using posix::NotRegular;
using posix::PathWalk;
using posix::PosixError;
using posix::SameFile;

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_ns = Nanoseconds(st.st_mtim);
  stamp.ctime_ns = Nanoseconds(st.st_ctim);
  stamp.file_id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ st.st_ino;
  stamp.uid = st.st_uid;
  stamp.gid = st.st_gid;
  stamp.mode = st.st_mode & 07777;
  return stamp;
}

// The stamp of name in dir (or of dir itself, for an empty name), asked of the file system
// itself: FUSE (and network file systems) otherwise answer from a cache that can be a
// second old, and a write made meanwhile through another way in would go unseen.
Result<FileStamp> FreshStamp(int dir, const std::string& name, int flags, const std::string& path) {
#if defined(STATX_BASIC_STATS) && defined(AT_STATX_FORCE_SYNC)
  struct statx sx {};
  if (::statx(dir, name.c_str(), flags | (name.empty() ? AT_EMPTY_PATH : 0) | AT_STATX_FORCE_SYNC,
              STATX_BASIC_STATS, &sx) == 0) {
    struct stat st {};
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), sx.stx_mtime.tv_nsec};
    st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), sx.stx_ctime.tv_nsec};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_mode = sx.stx_mode;
    return StampOf(st);
  }
  if (errno != ENOSYS && errno != EINVAL) return PosixError(path, errno);
#endif
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, flags | (name.empty() ? AT_EMPTY_PATH : 0)) != 0) {
    return PosixError(path, errno);
  }
  return StampOf(st);
}

// The most one write call hands the kernel. Linux fills the page cache in folios as large
// as the write allows; on our virtual machine (Linux 6.18, ext4) 1 MiB calls once took two
// to five times the system time of 256 KiB calls, but that machine hands freed memory back
// to its host, and with both started from pages freed a moment before they took alike. The
// smaller calls cost nothing measurable, and are kept. The writer thread still takes 1 MiB
// at a time.
constexpr std::size_t kMostPerWrite = std::size_t{256} << 10;

// Writes all n bytes: at the file's position, or where offset points (which then moves on
// with every byte written).
Status WriteAll(int fd, const std::string& path, const char* data, std::size_t n,
                std::uint64_t* offset = nullptr) {
  while (n > 0) {
    const std::size_t part = std::min(n, kMostPerWrite);
    const ssize_t done = offset == nullptr ? ::write(fd, data, part)
                                           : ::pwrite(fd, data, part, static_cast<off_t>(*offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return PosixError(path, errno);
    }
    if (done == 0) return Status::Error(ErrorKind::kShortWrite, 0, path);
    data += done;
    n -= static_cast<std::size_t>(done);
    if (offset != nullptr) *offset += static_cast<std::uint64_t>(done);
  }
  return {};
}

Status CloseFd(Fd& fd, const std::string& path) {
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd.Release()) != 0 && errno != EINTR) return PosixError(path, errno);
  return {};
}

// A lease, where the system grants one, tells the holder when another program opens the
// file for writing (or truncates it). The kernel then signals the holder, by default with
// SIGIO, which would end this process: SIGURG, ignored unless someone asks for it, is sent
// instead, and the break is looked for with F_GETLEASE.
constexpr int kLeaseSignal = SIGURG;

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(Fd fd, std::string path, bool leased)
      : fd_(std::move(fd)), path_(std::move(path)), leased_(leased) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (Status s = LeaseHeld(); !s.ok()) return s;
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return PosixError(path_, errno);
    }
  }

  Result<FileStamp> Stamp() override {
    if (Status s = LeaseHeld(); !s.ok()) return s;
    Result<FileStamp> now = FreshStamp(fd_.get(), "", 0, path_);
    if (now.ok()) last_seen_ = now.value();
    return now;
  }

  Status Close() override { return fd_.get() < 0 ? Status{} : CloseFd(fd_, path_); }

  int fd() const { return fd_.get(); }

  // Fails with kChanged when a writer has come since the open (where the lease tells).
  Status WriterCame() const { return LeaseHeld(); }

  // Fails with kChanged when a writer has come since the open, or the file's size or
  // modification time differ from what the last Stamp() saw. Its inode's own time is not
  // compared: a rename changes it.
  Status UnchangedSinceLastStamp() {
    if (Status s = WriterCame(); !s.ok()) return s;
    Result<FileStamp> now = FreshStamp(fd_.get(), "", 0, path_);
    if (!now.ok()) return now.status();
    // Not its identity either: file systems without inodes of their own (FAT through FUSE)
    // may number an open file anew once its name is gone.
    const FileStamp& was = last_seen_;
    if (now.value().size != was.size || now.value().mtime_ns != was.mtime_ns) {
      return Status::Error(ErrorKind::kChanged, 0, path_);
    }
    return {};
  }

 private:
  // A writer that came since the open is waiting for us to let go: what we read may no
  // longer be what it sees, and the run must give way.
  // A failed look (-1) tells nothing, and is no reason to stop.
  Status LeaseHeld() const {
    if (!leased_ || ::fcntl(fd_.get(), F_GETLEASE) != F_UNLCK) return {};
    return Status::Error(ErrorKind::kChanged, 0, path_);
  }

  Fd fd_;
  std::string path_;
  bool leased_;
  FileStamp last_seen_;
};

// Writes on a thread of its own, so that the copy into the page cache overlaps the caller's
// work, with a few writes queued for it (kQueued), so that neither side waits for the
// other's every step. Every write (at its explicit offset) and write-back call on the file
// is made from that thread, every other call from the caller's: a tracer that counts calls
// per thread, as strace does, sees each kind of call in one order.
class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(Fd fd, std::string path, bool kept_owner)
      : fd_(std::move(fd)), path_(std::move(path)), kept_owner_(kept_owner) {}
  ~PosixWritableFile() override { StopWriter(); }

  bool KeptOwner() const override { return kept_owner_; }

  Status Append(std::string_view data) override {
    if (Status s = AppendSoon(data); !s.ok()) return s;
    return Settle();
  }

  int WritesInFlight() const override { return kQueued; }

  Status AppendSoon(std::string_view data) override {
    if (!running_) {
      if (Status s = job_status_; !s.ok()) return s;
      // Where no thread can be had, the file is written in line.
      if (tried_) return job_status_ = Write(data);
      tried_ = true;
      running_ = ::pthread_create(&writer_, nullptr, &WriterMain, this) == 0;
      if (!running_) return job_status_ = Write(data);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The oldest write's data is what the caller fills next: it must be done.
    done_.wait(lock, [this] { return queued_ < kQueued; });
    if (!job_status_.ok()) return job_status_;
    jobs_[(first_ + queued_) % kQueued] = data;
    ++queued_;
    lock.unlock();
    wake_.notify_one();
    return {};
  }

  Status Settle() override {
    if (!running_) return job_status_;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return queued_ == 0; });
    return job_status_;  // a failure stays: nothing written after it can be trusted
  }

  Status Sync() override {
    if (Status s = Settle(); !s.ok()) return s;
    if (::fsync(fd_.get()) != 0) return PosixError(path_, errno);
    return {};
  }

  Status Close() override {
    if (fd_.get() < 0) return {};
    const Status pending = Settle();
    StopWriter();
    Status closed = CloseFd(fd_, path_);
    return pending.ok() ? closed : pending;
  }

 private:
  Status Write(std::string_view data) {
    if (Status s = WriteAll(fd_.get(), path_, data.data(), data.size(), &written_); !s.ok()) {
      return s;
    }
    return StartWriteBack();
  }

  static void* WriterMain(void* self) {
    static_cast<PosixWritableFile*>(self)->WriterLoop();
    return nullptr;
  }

  void WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return queued_ > 0 || quit_; });
      if (queued_ == 0) return;
      const std::string_view job = jobs_[first_];
      const bool failed = !job_status_.ok();
      lock.unlock();
      // After a failure the rest is only taken off: nothing written after it counts.
      Status s = failed ? Status{} : Write(job);
      lock.lock();
      if (job_status_.ok()) job_status_ = std::move(s);
      first_ = (first_ + 1) % kQueued;
      --queued_;
      done_.notify_one();
    }
  }

  void StopWriter() {
    if (!running_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    (void)::pthread_join(writer_, nullptr);
    running_ = false;
  }

  // Starts writing back what has piled up, without waiting for it, so that the disk works
  // while the run goes on and the flush at the end has little left to do. A failure here
  // is a failed write: the disk has already refused these bytes.
  Status StartWriteBack() {
#if defined(SYNC_FILE_RANGE_WRITE)
    if (written_ - started_ < kWriteBackStep) return {};
    const auto from = static_cast<off_t>(started_);
    const auto len = static_cast<off_t>(written_ - started_);
    started_ = written_;
    if (::sync_file_range(fd_.get(), from, len, SYNC_FILE_RANGE_WRITE) != 0 && errno != ENOSYS &&
        errno != EINVAL && errno != ESPIPE) {
      return PosixError(path_, errno);
    }
#endif
    return {};
  }

  static constexpr std::uint64_t kWriteBackStep = std::uint64_t{2} << 20;

  Fd fd_;
  std::string path_;
  bool kept_owner_;
  std::uint64_t written_ = 0;  // bytes appended so far
  std::uint64_t started_ = 0;  // of which write-back has been started

  pthread_t writer_{};  // started by the first AppendSoon
  bool running_ = false, tried_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // Writes handed on and not yet done, oldest first. One at a time, the two sides wait for
  // each other at every buffer; three took 0.46 to 0.52 s per GiB where one took 0.56 to
  // 0.60 (docs/performance.md).
  static constexpr int kQueued = 3;
  std::string_view jobs_[kQueued];
  int first_ = 0, queued_ = 0;
  bool quit_ = false;
  Status job_status_;
};

// renameat2 within one folder, with flags (RENAME_NOREPLACE, RENAME_EXCHANGE); -1 with
// ENOSYS where the system has no such call.
constexpr unsigned kRenameNoReplace = 1u << 0;
constexpr unsigned kRenameExchange = 1u << 1;
int RenameAt2(int dir, const std::string& from, const std::string& to, unsigned flags) {
#if defined(SYS_renameat2)
  return static_cast<int>(::syscall(SYS_renameat2, dir, from.c_str(), dir, to.c_str(), flags));
#else
  (void)dir, (void)from, (void)to, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// Opens a file that has been checked to be a regular file, never blocking: O_NONBLOCK so
// that nothing can stall the run even if a FIFO were put in its place after the check (the
// descriptor is compared with the check below). O_NONBLOCK means nothing for a regular file
// and is taken off again.
void Unblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The file a name in the folder stands for, as a descriptor that opens nothing (O_PATH: no
// FIFO is woken, no device driver called), its type checked. A symbolic link is followed
// only when it belongs to the user the run acts as (as fs.protected_symlinks does in a
// shared folder): its target is read from the very link that was checked, and looked up by
// walk where the run has one (root's), else by the kernel with the run's rights.
Result<Fd> LocateRegular(int dir, const std::string& name, const std::string& path,
                         PathWalk* walk) {
  Fd where(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (where.get() < 0) return PosixError(path, errno);
  struct stat st {};
  if (::fstat(where.get(), &st) != 0) return PosixError(path, errno);
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid()) return Status::Error(ErrorKind::kForeign, 0, path);
    std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
    const ssize_t n = ::readlinkat(where.get(), "", target.data(), target.size());
    if (n < 0) return PosixError(path, errno);
    if (static_cast<std::size_t>(n) >= target.size() - 1) {
      return Status::Error(ErrorKind::kChanged, 0, path);  // it grew: not the link we saw
    }
    target[static_cast<std::size_t>(n)] = '\0';
    if (walk != nullptr) return walk->LocateFile(dir, target.data());
    Fd followed(::openat(dir, target.data(), O_PATH | O_CLOEXEC));
    if (followed.get() < 0) return PosixError(path, errno);
    if (::fstat(followed.get(), &st) != 0) return PosixError(path, errno);
    if (!S_ISREG(st.st_mode)) return NotRegular(st, path);
    return followed;
  }
  if (!S_ISREG(st.st_mode)) return NotRegular(st, path);
  return where;
}

// Opens for reading the regular file that located stands for. Through /proc the very file
// is opened again; without /proc, the name is (with O_NOFOLLOW in follow, where the name
// must be the file itself), and the result must be the same file.
Result<Fd> OpenLocated(const Fd& located, int dir, const std::string& name, const std::string& path,
                       int follow = 0) {
  const std::string self = "/proc/self/fd/" + std::to_string(located.get());
  Fd fd(::open(self.c_str(), O_RDONLY | kOpenFlags));
  if (fd.get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    fd = Fd(::openat(dir, name.c_str(), O_RDONLY | kOpenFlags | follow));
  }
  if (fd.get() < 0) return PosixError(path, errno);
  struct stat want {
  }, got{};
  if (::fstat(located.get(), &want) != 0 || ::fstat(fd.get(), &got) != 0) {
    return PosixError(path, errno);
  }
  if (!SameFile(want, got) || !S_ISREG(got.st_mode)) {
    return Status::Error(ErrorKind::kChanged, 0, path);
  }
  Unblock(fd.get());
  return fd;
}

// Takes a read lease on fd: true when held, false where the system grants none (not the
// file's owner, a network or FUSE file system). kBusy while anyone has the file open for
// writing.
Result<bool> TakeLease(int fd, const std::string& path) {
  if (::fcntl(fd, F_SETSIG, kLeaseSignal) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return true;
  const int err = errno;
  if (err == EAGAIN || err == EBUSY) return Status::Error(ErrorKind::kBusy, err, path);
  return false;
}

// Where a folder's file is created: never following a link, never touching anything that
// is there. When like is given, the new file takes over its owner (only root may give a
// file away; anyone keeps the group of a group they belong to) and its permission bits,
// before anything is written. kept_owner says whether the owner could be kept.
Result<Fd> CreateExclusive(int dir, const std::string& name, const std::string& path,
                           const FileStamp* like, bool* kept_owner) {
  Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 0600));
  if (fd.get() < 0) return PosixError(path, errno);
  if (kept_owner != nullptr) *kept_owner = true;
  if (like == nullptr) return fd;
  // From here on the file is ours: a failure removes it again.
  auto fail = [&](Status s) {
    fd.Reset();
    ::unlinkat(dir, name.c_str(), 0);
    return s;
  };
  if (::fchown(fd.get(), like->uid, like->gid) != 0) {
    // The group on its own: one call for both fails as a whole. Where that fails too, the
    // copy has the group the folder gives a new file. (A (void) cast does not quiet GCC's
    // unused-result warning, which the fortified headers turn on.)
    const int group_kept = ::fchown(fd.get(), static_cast<uid_t>(-1), like->gid);
    static_cast<void>(group_kept);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(PosixError(path, errno));
  if (kept_owner != nullptr) *kept_owner = st.st_uid == like->uid;
  // File systems without permission bits (FAT through FUSE) refuse to set them; the file
  // is ours, so any other refusal is one too, and the copy is no less complete for it.
  if (::fchmod(fd.get(), like->mode & 07777) != 0 && errno != ENOSYS && errno != EOPNOTSUPP &&
      errno != EPERM) {
    return fail(PosixError(path, errno));
  }
  return fd;
}

// A full copy of the open source as the folder's new file backup, on disk before it
// returns. Read at explicit offsets, so the source's own position does not move; created
// exclusively, so nothing that exists is ever overwritten; a partial copy is removed.
Status CopyToNew(int source, const std::string& source_path, const FileStamp& like, int dir,
                 const std::string& backup, const std::string& backup_path) {
  Result<Fd> out = CreateExclusive(dir, backup, backup_path, &like, nullptr);
  if (!out.ok()) return out.status();
  auto fail = [&](Status s) {
    out.value().Reset();
    ::unlinkat(dir, backup.c_str(), 0);
    return s;
  };
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(source, buf.get(), kCopyChunk, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(PosixError(source_path, errno));
    }
    if (got == 0) break;
    at += got;
    if (Status s =
            WriteAll(out.value().get(), backup_path, buf.get(), static_cast<std::size_t>(got));
        !s.ok()) {
      return fail(s);
    }
  }
  if (::fsync(out.value().get()) != 0) return fail(PosixError(backup_path, errno));
  if (Status s = CloseFd(out.value(), backup_path); !s.ok()) return fail(s);
  return {};
}

// The save's lock is a lock on a file beside it, not on the save: the save is replaced by
// a rename while the run still needs the lock (until the folder's flush), and a run opening
// the save then would find the new file, unlocked.
constexpr const char* kLockSuffix = ".varnholt-lock";
// Each try fails only when the holder let go between our open and our lock; one that takes
// it again is then found holding it.
constexpr int kLockTries = 16;

// The lock file: removed while still locked, and closed only then, so that whoever opened
// it meanwhile finds, once the lock is theirs, that it is no longer the file of that name.
class PosixSaveLock final : public SaveLock {
 public:
  PosixSaveLock(Fd dir, Fd fd, std::string name)
      : dir_(std::move(dir)), fd_(std::move(fd)), name_(std::move(name)) {}
  ~PosixSaveLock() override {
    struct stat held {
    }, named{};
    if (::fstat(fd_.get(), &held) == 0 &&
        ::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, named)) {
      (void)::unlinkat(dir_.get(), name_.c_str(), 0);
    }
  }

 private:
  Fd dir_;
  Fd fd_;
  std::string name_;
};

// A lock file another run (of this user) left behind: an empty regular file with no other
// name, which is then only read and locked, never changed. Anything else at the name may
// be someone's trap: a link to a file of theirs, or a second name of a file we must not
// touch.
bool UsableLockFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0 && st.st_uid == ::geteuid();
}

// Opens the lock file, making it if there is none.
Result<Fd> OpenLockFile(int dir, const std::string& name, const std::string& path) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    Fd made(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0644));
    if (made.get() >= 0) return made;
    if (errno != EEXIST) return PosixError(path, errno);
    // Looked at through a descriptor that opens nothing, then opened as that very file:
    // whatever was put at the name meanwhile, a FIFO or device is never opened.
    Fd where(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (where.get() < 0) {
      if (errno == ENOENT) continue;  // its holder let go just now
      return PosixError(path, errno);
    }
    struct stat seen {};
    if (::fstat(where.get(), &seen) != 0) return PosixError(path, errno);
    if (seen.st_nlink == 0) continue;  // its holder is removing it right now
    if (!UsableLockFile(seen)) return Status::Error(ErrorKind::kForeign, 0, path);
    Result<Fd> opened = OpenLocated(where, dir, name, path, O_NOFOLLOW);
    if (!opened.ok()) {
      if (opened.status().kind() == ErrorKind::kNotFound) continue;
      return opened.status();
    }
    Fd fd = std::move(opened.value());
    return fd;
  }
  return Status::Error(ErrorKind::kTaken, 0, path);
}

Result<std::unique_ptr<SaveLock>> LockFile(int dir, const std::string& name,
                                           const std::string& path, const std::string& save) {
  // The lock removes its file when let go of, whenever that is: it keeps its own copy of
  // the folder's descriptor, taken before there is a file to leave behind.
  Fd dir_copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (dir_copy.get() < 0) return PosixError(path, errno);
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    Result<Fd> fd = OpenLockFile(dir, name, path);
    if (!fd.ok()) return fd.status();
    int locked;
    do {
      locked = ::flock(fd.value().get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) return Status::Error(ErrorKind::kTaken, 0, save);
      // Some network shares have no locks: the run goes on, unguarded.
      if (err != ENOLCK && err != EOPNOTSUPP && err != ENOSYS) return PosixError(path, err);
      return std::unique_ptr<SaveLock>(
          std::make_unique<PosixSaveLock>(std::move(dir_copy), std::move(fd.value()), name));
    }
    struct stat held {};
    if (::fstat(fd.value().get(), &held) != 0) return PosixError(path, errno);
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
      return PosixError(path, errno);
    }
    if (SameFile(held, named)) {
      return std::unique_ptr<SaveLock>(
          std::make_unique<PosixSaveLock>(std::move(dir_copy), std::move(fd.value()), name));
    }
    // The holder let go and removed the file between our open and our lock: what we hold
    // is nobody's any more.
  }
  return Status::Error(ErrorKind::kTaken, 0, save);
}

class PosixFolder final : public Folder {
 public:
  PosixFolder(Fd dir, std::string folder, std::unique_ptr<PathWalk> walk = nullptr)
      : dir_(std::move(dir)), folder_(std::move(folder)), walk_(std::move(walk)) {}

  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& name) override {
    const std::string path = Path(name);
    Result<Fd> located = LocateRegular(dir_.get(), name, path, walk_.get());
    if (!located.ok()) return located.status();
    Result<Fd> fd = OpenLocated(located.value(), dir_.get(), name, path);
    if (!fd.ok()) return fd.status();
    Result<bool> leased = TakeLease(fd.value().get(), path);
    if (!leased.ok()) return leased.status();
    (void)::posix_fadvise(fd.value().get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<ReadableFile>(
        std::make_unique<PosixReadableFile>(std::move(fd.value()), path, leased.value()));
  }

  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& name,
                                                  const FileStamp* like) override {
    const std::string path = Path(name);
    bool kept_owner = true;
    Result<Fd> fd = CreateExclusive(dir_.get(), name, path, like, &kept_owner);
    if (!fd.ok()) return fd.status();
    struct stat st {};
    if (::fstat(fd.value().get(), &st) != 0) {
      fd.value().Reset();
      (void)::unlinkat(dir_.get(), name.c_str(), 0);
      return PosixError(path, errno);
    }
    std::erase_if(made_, [&](const auto& m) { return m.first == name; });
    made_.emplace_back(name, st);
    return std::unique_ptr<WritableFile>(
        std::make_unique<PosixWritableFile>(std::move(fd.value()), path, kept_owner));
  }

  Status Delete(const std::string& name) override {
    // As rm does it: the file's own permissions do not matter, only the folder's; a link
    // goes, not what it points to. No other run can be using the file meanwhile, since the
    // save's lock keeps them off (LockSave).
    if (::unlinkat(dir_.get(), name.c_str(), 0) != 0) return PosixError(Path(name), errno);
    return {};
  }

  Status Rename(const std::string& from, const std::string& to) override {
    struct stat st {};
    if (!Entry(from, &st)) return PosixError(Path(from), errno);
    if (S_ISDIR(st.st_mode)) return PosixError(Path(from), EISDIR);
    if (RenameAt2(dir_.get(), from, to, kRenameNoReplace) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return PosixError(Path(to), errno);
    // A file system that cannot promise it in one step (FAT through FUSE, some network
    // shares): a look first. Only the folder's owner could put a name there meanwhile.
    if (Entry(to, &st)) return PosixError(Path(to), EEXIST);
    if (errno != ENOENT) return PosixError(Path(to), errno);
    if (::renameat(dir_.get(), from.c_str(), dir_.get(), to.c_str()) != 0) {
      return PosixError(Path(to), errno);
    }
    return {};
  }

  Status MakeBackup(ReadableFile& source, const std::string& source_name,
                    const std::string& backup) override {
    const std::string source_path = Path(source_name), backup_path = Path(backup);
    auto* file = dynamic_cast<PosixReadableFile*>(&source);
    if (file == nullptr) return Status::Error(ErrorKind::kOther, 0, source_path);
    struct stat held {
    }, named{};
    if (::fstat(file->fd(), &held) != 0) return PosixError(source_path, errno);
    if (::fstatat(dir_.get(), source_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return PosixError(source_path, errno);
    }
    // A save that is a symbolic link gets a copy: a second name for the link would show
    // whatever the file it points to holds next, and so would one for that file, which
    // keeps its name when the replace puts the cleaned copy in place of the link.
    const FileStamp like = StampOf(held);
    if (S_ISLNK(named.st_mode)) {
      return CopyToNew(file->fd(), source_path, like, dir_.get(), backup, backup_path);
    }
    if (::linkat(dir_.get(), source_name.c_str(), dir_.get(), backup.c_str(), 0) != 0) {
      const int err = errno;
      // File systems without hard links (FAT, exFAT, some network shares) get a copy, and
      // so does a save this user may not link (fs.protected_hardlinks).
      if (err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS) {
        return CopyToNew(file->fd(), source_path, like, dir_.get(), backup, backup_path);
      }
      return PosixError(backup_path, err);
    }
    // The name linked is the one the save had a moment ago: it must still have been the
    // file the run has open, or the backup holds someone else's file.
    struct stat linked {};
    if (::fstatat(dir_.get(), backup.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
      return PosixError(backup_path, errno);
    }
    if (!SameFile(linked, held)) return Status::Error(ErrorKind::kChanged, 0, backup_path);
    return {};
  }

  Status Replace(const std::string& source, const std::string& target,
                 ReadableFile& held) override {
    auto* file = dynamic_cast<PosixReadableFile*>(&held);
    Status s = file == nullptr ? Status::Error(ErrorKind::kOther, 0, Path(target))
                               : ReplaceHeld(source, target, *file);
    (void)held.Close();
    return s;
  }

  Status Sync() override {
    if (::fsync(dir_.get()) != 0) return PosixError(Path(""), errno);
    return {};
  }

  Result<FileStamp> Stamp(const std::string& name) override {
    return FreshStamp(dir_.get(), name, 0, Path(name));
  }

  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& save_name) override {
    const std::string name = save_name + kLockSuffix;
    return LockFile(dir_.get(), name, Path(name), Path(save_name));
  }

 private:
  std::string Path(const std::string& name) const { return folder_ + name; }

  // Fails unless the name stands for the file CreateNew made under made_as, as itself. A
  // file system whose rename numbers the file anew (FAT through FUSE) shows it, after a
  // rename, as a file of the size and modification time renamed (before_rename).
  Status CheckMade(const std::string& name, const std::string& made_as,
                   const struct stat* before_rename = nullptr, struct stat* seen = nullptr) const {
    struct stat st {};
    if (!Entry(name, &st)) return PosixError(Path(name), errno);
    if (seen != nullptr) *seen = st;
    for (const auto& [made_name, made] : made_) {
      if (made_name != made_as || !S_ISREG(st.st_mode)) continue;
      if (SameFile(st, made)) return {};
      if (before_rename != nullptr && st.st_dev == made.st_dev &&
          st.st_size == before_rename->st_size &&
          st.st_mtim.tv_sec == before_rename->st_mtim.tv_sec &&
          st.st_mtim.tv_nsec == before_rename->st_mtim.tv_nsec) {
        return {};
      }
    }
    return Status::Error(ErrorKind::kChanged, 0, Path(name));
  }
  // What the name stands for, as itself (a link is the link).
  bool Entry(const std::string& name, struct stat* st) const {
    return ::fstatat(dir_.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  Status ReplaceHeld(const std::string& source, const std::string& target, PosixReadableFile& held);

  Fd dir_;
  std::string folder_;
  std::unique_ptr<PathWalk> walk_;  // root's run: how its path was looked up
  // The files CreateNew made, by name: only such a file is ever put in a save's place.
  std::vector<std::pair<std::string, struct stat>> made_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// How long a replace waits, with the old file still held, for a writer that found the old
// file's name a moment before: its open looks the name up, then checks for a lease. Between
// the two it does not wait for anything; the pause lets it reach the check, where the lease
// shows it.
constexpr useconds_t kLastInstantUs = 10'000;

// A writer may have opened the old file in the last instant before the names changed:
// where the file system can swap two names, the save's name is swapped with the cleaned
// copy's, so that the old file keeps a name until the checks after the swap are done, and
// is swapped back should one of them fail. Without a swap (FAT, many network and FUSE file
// systems) a plain rename replaces it, and a failure there cannot be undone: it says so
// (kChangedAtReplace).
Status PosixFolder::ReplaceHeld(const std::string& source, const std::string& target,
                                PosixReadableFile& held) {
  const std::string path = Path(target);
  // Only our own copy goes in the save's place, whatever someone put at its name since.
  struct stat copy {};
  if (Status s = CheckMade(source, source, nullptr, &copy); !s.ok()) return s;
  // The save's entry as it is now: the file held, or the run's own link to it.
  struct stat old {};
  if (!Entry(target, &old)) return PosixError(path, errno);
  // stamps: whether held still has a name, so that its stamp means something (FAT through
  // FUSE shows another file's, or none, for an open file whose name is gone).
  const auto after = [&](bool stamps) -> Status {
    (void)::usleep(kLastInstantUs);
    if (Status s = stamps ? held.UnchangedSinceLastStamp() : held.WriterCame(); !s.ok()) {
      return s;
    }
    return CheckMade(target, source, &copy);
  };
  if (RenameAt2(dir_.get(), source, target, kRenameExchange) == 0) {
    if (Status s = after(true); !s.ok()) {
      if (RenameAt2(dir_.get(), source, target, kRenameExchange) != 0) {
        return Status::Error(ErrorKind::kChangedAtReplace, errno, path);
      }
      return s;
    }
    // The save's old entry, now at source, goes: the old file lives on as the backup (or
    // the backup is a copy of it). A name someone put there since is theirs, and stays.
    struct stat swapped {};
    if (Entry(source, &swapped) && SameFile(swapped, old)) {
      (void)::unlinkat(dir_.get(), source.c_str(), 0);
    }
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP) {
    return PosixError(path, errno);
  }
  // Its stamps, then, only before the rename.
  if (Status s = held.UnchangedSinceLastStamp(); !s.ok()) return s;
  if (::renameat(dir_.get(), source.c_str(), dir_.get(), target.c_str()) != 0) {
    return PosixError(path, errno);
  }
  if (Status s = after(false); !s.ok()) {
    return Status::Error(ErrorKind::kChangedAtReplace, 0, path);
  }
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<Folder>> OpenFolder(const std::string& folder, Acting acting) override {
    const std::string path = folder.empty() ? std::string(".") : folder;
    if (acting != Acting::kAsFolderOwner || ::geteuid() != 0) {
      Fd dir(::open(path.c_str(), kFolderFlags));
      if (dir.get() < 0) return PosixError(path, errno);
      return std::unique_ptr<Folder>(std::make_unique<PosixFolder>(std::move(dir), folder));
    }
    // Root's run: the save's link, too, goes by the walk that found the folder, and counts
    // against the same budget of links.
    auto walk = std::make_unique<PathWalk>();
    Result<Fd> dir = walk->OpenFolder(AT_FDCWD, path);
    if (!dir.ok()) return dir.status();
    return std::unique_ptr<Folder>(
        std::make_unique<PosixFolder>(std::move(dir.value()), folder, std::move(walk)));
  }
};

// A program started with a standard stream closed would give that number to the run's next
// file, and what the program then writes to standard error would land in the cleaned copy:
// /dev/null takes the numbers first.
bool HoldStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      (void)::open("/dev/null", O_RDWR | O_NOCTTY);  // the lowest free number: fd
    }
  }
  return true;
}

}  // namespace

FileSystem& PlatformFileSystem() {
  static const bool held = HoldStandardStreams();
  (void)held;
  static PosixFileSystem fs;
  return fs;
}

}  // namespace varnholt
