// The file layer on POSIX systems.
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace varnholt {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

ErrorKind KindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::kNoSpace;
    case EIO:
      return ErrorKind::kIo;
    case EEXIST:
      return ErrorKind::kExists;
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::kBusy;
    case EROFS:
      return ErrorKind::kReadOnlyFs;
    case EISDIR:
      return ErrorKind::kNotRegular;
    case ENAMETOOLONG:
      return ErrorKind::kNameTooLong;
    default:
      return ErrorKind::kOther;
  }
}

Status PosixError(const std::string& path, int err) {
  return Status::Error(KindOf(err), err, path, std::strerror(err));
}

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return PosixError(path_, errno);
    return StampOf(st);
  }

  Status Close() override { return fd_.get() < 0 ? Status{} : CloseFd(fd_, path_); }

  int fd() const { return fd_.get(); }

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
// shared folder): its target is read from the very link that was checked.
Result<Fd> LocateRegular(int dir, const std::string& name, const std::string& path) {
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
    Fd followed(::openat(dir, target.data(), O_PATH | O_CLOEXEC));
    if (followed.get() < 0) return PosixError(path, errno);
    if (::fstat(followed.get(), &st) != 0) return PosixError(path, errno);
    if (!S_ISREG(st.st_mode)) return Status::Error(ErrorKind::kNotRegular, 0, path);
    return followed;
  }
  if (!S_ISREG(st.st_mode)) return Status::Error(ErrorKind::kNotRegular, 0, path);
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
  PosixFolder(Fd dir, std::string folder) : dir_(std::move(dir)), folder_(std::move(folder)) {}

  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& name) override {
    const std::string path = Path(name);
    Result<Fd> located = LocateRegular(dir_.get(), name, path);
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
    const int renamed = ::renameat(dir_.get(), source.c_str(), dir_.get(), target.c_str());
    const int err = errno;
    (void)held.Close();
    if (renamed != 0) return PosixError(Path(target), err);
    return {};
  }

  Status Sync() override {
    if (::fsync(dir_.get()) != 0) return PosixError(Path(""), errno);
    return {};
  }

  Result<FileStamp> Stamp(const std::string& name) override {
    struct stat st {};
    if (::fstatat(dir_.get(), name.c_str(), &st, 0) != 0) return PosixError(Path(name), errno);
    return StampOf(st);
  }

  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& save_name) override {
    const std::string name = save_name + kLockSuffix;
    return LockFile(dir_.get(), name, Path(name), Path(save_name));
  }

 private:
  std::string Path(const std::string& name) const { return folder_ + name; }

  Fd dir_;
  std::string folder_;
};

// Becomes the folder's owner for good: its groups first (while we may still change them),
// then its group, then the user, all three ids of each, and then proves that the way back
// is closed.
Status BecomeOwner(const struct stat& folder, const std::string& path) {
  const uid_t uid = folder.st_uid;
  gid_t gid = folder.st_gid;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    gid = pw.pw_gid;
    if (::initgroups(pw.pw_name, gid) != 0) return PosixError(path, errno);
  } else {
    if (gid == 0) return Status::Error(ErrorKind::kAccessDenied, EPERM, path);
    if (::setgroups(0, nullptr) != 0) return PosixError(path, errno);
  }
  if (::setresgid(gid, gid, gid) != 0) return PosixError(path, errno);
  if (::setresuid(uid, uid, uid) != 0) return PosixError(path, errno);
  if (::setresuid(0, 0, 0) == 0 || ::geteuid() != uid || ::getegid() != gid) {
    return Status::Error(ErrorKind::kAccessDenied, EPERM, path);
  }
  return {};
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// Looks up a folder's path one name at a time as root, and becomes the owner of the first
// folder on it that belongs to another user before it goes any further: from there on that
// user can change what the names mean (put a link to a folder of root's in place of the
// next one, say), so the rest of the path is looked up with their rights only, and the run
// works with them. Links in root's own folders are followed name by name in the same way.
class OwnerWalk {
 public:
  Result<Fd> Open(const std::string& path) {
    Result<Fd> start = Start(AT_FDCWD, path);
    if (!start.ok()) return start.status();
    return Walk(std::move(start.value()), path, 0);
  }

 private:
  // Where a path begins: the root for an absolute one, else from.
  Result<Fd> Start(int from, const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    Fd fd(::openat(from, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return PosixError(path, errno);
    return fd;
  }

  // Becomes the owner of the folder at fd if it is another user's. True once that is done.
  Result<bool> Owned(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return PosixError(path, errno);
    if (st.st_uid == 0) return false;
    if (Status s = BecomeOwner(st, path); !s.ok()) return s;
    return true;
  }

  Result<Fd> Walk(Fd at, const std::string& path, int links) {
    Result<bool> owned = Owned(at.get(), path);
    if (!owned.ok()) return owned.status();
    if (owned.value()) return Rest(at, path, 0);
    std::size_t from = 0;
    while (from < path.size()) {
      std::size_t to = path.find('/', from);
      if (to == std::string::npos) to = path.size();
      const std::string name = path.substr(from, to - from);
      from = to + 1;
      if (name.empty() || name == ".") continue;
      struct stat st {};
      if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return PosixError(path, errno);
      }
      Fd next;
      if (S_ISLNK(st.st_mode)) {
        // In a folder of root's, only root made the link.
        if (++links > kMostLinks) return PosixError(path, ELOOP);
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
        const ssize_t n = ::readlinkat(at.get(), name.c_str(), target.data(), target.size());
        if (n < 0) return PosixError(path, errno);
        const std::string where(target.data(), static_cast<std::size_t>(n));
        Result<Fd> start = Start(at.get(), where);
        if (!start.ok()) return start.status();
        Result<Fd> followed = Walk(std::move(start.value()), where, links);
        if (!followed.ok()) return followed.status();
        next = std::move(followed.value());
      } else {
        next = Fd(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return PosixError(path, errno);
      }
      if (::geteuid() != 0) return Rest(next, path, from);  // the link led to another's
      owned = Owned(next.get(), path);
      if (!owned.ok()) return owned.status();
      if (owned.value()) return Rest(next, path, from);
      at = std::move(next);
    }
    return Rest(at, path, path.size());
  }

  // The rest of the path from at, looked up in one go with the rights the run now has.
  static Result<Fd> Rest(const Fd& at, const std::string& path, std::size_t from) {
    const std::string rest = from >= path.size() ? std::string(".") : path.substr(from);
    Fd fd(::openat(at.get(), rest.c_str(), kFolderFlags));
    if (fd.get() < 0) return PosixError(path, errno);
    return fd;
  }
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<Folder>> OpenFolder(const std::string& folder, Acting acting) override {
    const std::string path = folder.empty() ? std::string(".") : folder;
    Result<Fd> dir = acting == Acting::kAsFolderOwner && ::geteuid() == 0
                         ? OwnerWalk().Open(path)
                         : Result<Fd>(Fd(::open(path.c_str(), kFolderFlags)));
    if (!dir.ok()) return dir.status();
    if (dir.value().get() < 0) return PosixError(path, errno);
    return std::unique_ptr<Folder>(std::make_unique<PosixFolder>(std::move(dir.value()), folder));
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
