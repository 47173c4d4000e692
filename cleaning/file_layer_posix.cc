// The file layer on POSIX systems.
#include <fcntl.h>
#include <pthread.h>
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
  Fd& operator=(Fd&&) = delete;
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

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.file_id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ st.st_ino;
  return stamp;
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

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return PosixError(path_, errno);
    }
  }

  Result<FileStamp> Stamp() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return PosixError(path_, errno);
    return StampOf(st);
  }

  Status Close() override { return fd_.get() < 0 ? Status{} : CloseFd(fd_, path_); }

 private:
  Fd fd_;
  std::string path_;
};

// Writes on a thread of its own, so that the copy into the page cache overlaps the caller's
// work. Every write (at its explicit offset) and write-back call on the file is made from
// that thread, every other call from the caller's: a tracer that counts calls per thread,
// as strace does, sees each kind of call in one order.
class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~PosixWritableFile() override { StopWriter(); }

  Status Append(std::string_view data) override {
    if (Status s = AppendSoon(data); !s.ok()) return s;
    return Settle();
  }

  Status AppendSoon(std::string_view data) override {
    if (Status s = Settle(); !s.ok()) return s;
    if (!running_) {
      // Where no thread can be had, the file is written in line.
      if (tried_) return Write(data);
      tried_ = true;
      running_ = ::pthread_create(&writer_, nullptr, &WriterMain, this) == 0;
      if (!running_) return Write(data);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = data;
      busy_ = true;
    }
    wake_.notify_one();
    return {};
  }

  Status Settle() override {
    if (!running_) return {};
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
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
      wake_.wait(lock, [this] { return busy_ || quit_; });
      if (!busy_) return;
      const std::string_view job = job_;
      lock.unlock();
      Status s = Write(job);
      lock.lock();
      if (job_status_.ok()) job_status_ = std::move(s);
      busy_ = false;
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
  std::uint64_t written_ = 0;  // bytes appended so far
  std::uint64_t started_ = 0;  // of which write-back has been started

  pthread_t writer_{};  // started by the first AppendSoon
  bool running_ = false, tried_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::string_view job_;
  bool busy_ = false;  // job_ is being written
  bool quit_ = false;
  Status job_status_;
};

Result<Fd> OpenRegular(const std::string& path) {
  // O_NONBLOCK so that a FIFO under the save's name can never stall the window; it is
  // refused below anyway, and means nothing for a regular file.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return PosixError(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return PosixError(path, errno);
  if (!S_ISREG(st.st_mode)) return Status::Error(ErrorKind::kNotRegular, 0, path);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<Fd> CreateExclusive(const std::string& path, const std::string& mode_of) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return PosixError(path, errno);
  if (!mode_of.empty()) {
    // From here on the file is ours: a failure removes it again.
    auto fail = [&](Status s) {
      fd.Reset();
      ::unlink(path.c_str());
      return s;
    };
    struct stat st {};
    if (::stat(mode_of.c_str(), &st) != 0) return fail(PosixError(mode_of, errno));
    // Keeping the owner only works for root; anyone else keeps their own file.
    (void)::fchown(fd.get(), st.st_uid, st.st_gid);
    // File systems without permission bits (FAT through FUSE) refuse to set them; the file
    // is ours, so any other refusal is one too, and the copy is no less complete for it.
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0 && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EPERM) {
      return fail(PosixError(path, errno));
    }
  }
  return fd;
}

// A full copy of source as backup, on disk before it returns. The backup is created
// exclusively, so nothing that exists is ever overwritten; a partial copy is removed.
Status CopyToNew(const std::string& source, const std::string& backup) {
  Result<Fd> in = OpenRegular(source);
  if (!in.ok()) return in.status();
  Result<Fd> out = CreateExclusive(backup, source);
  if (!out.ok()) return out.status();
  auto fail = [&](Status s) {
    out.value().Reset();
    ::unlink(backup.c_str());
    return s;
  };
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    const ssize_t got = ::read(in.value().get(), buf.get(), kCopyChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(PosixError(source, errno));
    }
    if (got == 0) break;
    if (Status s = WriteAll(out.value().get(), backup, buf.get(), static_cast<std::size_t>(got));
        !s.ok()) {
      return fail(s);
    }
  }
  if (::fsync(out.value().get()) != 0) return fail(PosixError(backup, errno));
  if (Status s = CloseFd(out.value(), backup); !s.ok()) return fail(s);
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
  PosixSaveLock(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~PosixSaveLock() override { (void)::unlink(path_.c_str()); }

 private:
  Fd fd_;
  std::string path_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the lock file, making it if there is none. Read access is enough to lock a local
// file: a lock file that another user's run left behind opens so.
Result<Fd> OpenLockFile(const std::string& path) {
  const int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644));
  if (fd.get() >= 0) {
    // Readable by all whatever the umask: a kill can leave the file behind, and a run of
    // another user must still be able to open it to take the lock. Another user's file
    // keeps its mode, and file systems without permission bits refuse to set them.
    if (::fchmod(fd.get(), 0644) != 0 && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
      return PosixError(path, errno);
    }
    return fd;
  }
  const int err = errno;
  if (err == EACCES) {
    Fd reading(::open(path.c_str(), O_RDONLY | flags));
    if (reading.get() >= 0) return reading;
  }
  return PosixError(path, err);
}

Result<std::unique_ptr<SaveLock>> LockFile(const std::string& lock_path, const std::string& save) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    Result<Fd> fd = OpenLockFile(lock_path);
    if (!fd.ok()) return fd.status();
    int locked;
    do {
      locked = ::flock(fd.value().get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) return Status::Error(ErrorKind::kTaken, 0, save);
      // Some network shares have no locks: the run goes on, unguarded.
      if (err != ENOLCK && err != EOPNOTSUPP && err != ENOSYS) return PosixError(lock_path, err);
      return std::unique_ptr<SaveLock>(
          std::make_unique<PosixSaveLock>(std::move(fd.value()), lock_path));
    }
    struct stat held {};
    if (::fstat(fd.value().get(), &held) != 0) return PosixError(lock_path, errno);
    if (!S_ISREG(held.st_mode)) return Status::Error(ErrorKind::kNotRegular, 0, lock_path);
    struct stat named {};
    if (::lstat(lock_path.c_str(), &named) != 0 && errno != ENOENT) {
      return PosixError(lock_path, errno);
    }
    if (SameFile(held, named)) {
      return std::unique_ptr<SaveLock>(
          std::make_unique<PosixSaveLock>(std::move(fd.value()), lock_path));
    }
    // The holder let go and removed the file between our open and our lock: what we hold
    // is nobody's any more.
  }
  return Status::Error(ErrorKind::kTaken, 0, save);
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& path) override {
    Result<Fd> fd = OpenRegular(path);
    if (!fd.ok()) return fd.status();
    (void)::posix_fadvise(fd.value().get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<ReadableFile>(
        std::make_unique<PosixReadableFile>(std::move(fd.value()), path));
  }

  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                  const std::string& mode_of) override {
    Result<Fd> fd = CreateExclusive(path, mode_of);
    if (!fd.ok()) return fd.status();
    return std::unique_ptr<WritableFile>(
        std::make_unique<PosixWritableFile>(std::move(fd.value()), path));
  }

  Status Delete(const std::string& path) override {
    // As rm does it: the file's own permissions do not matter, only the folder's. No other
    // run can be using the file meanwhile, since the save's lock keeps them off (LockSave).
    if (::unlink(path.c_str()) != 0) return PosixError(path, errno);
    return {};
  }

  Status MakeBackup(const std::string& source, const std::string& backup) override {
    // A save that is a symbolic link gets a copy: a second name for the link would show
    // whatever the file it points to holds next, and so would one for that file, which
    // keeps its name when the replace puts the cleaned copy in place of the link.
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return PosixError(source, errno);
    if (S_ISLNK(st.st_mode)) return CopyToNew(source, backup);
    if (::link(source.c_str(), backup.c_str()) == 0) return {};
    const int err = errno;
    // File systems without hard links (FAT, exFAT, some network shares) get a copy.
    if (err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS) {
      return CopyToNew(source, backup);
    }
    return PosixError(backup, err);
  }

  Status Replace(const std::string& source, const std::string& target) override {
    if (::rename(source.c_str(), target.c_str()) != 0) return PosixError(target, errno);
    return {};
  }

  Status SyncFolder(const std::string& folder) override {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return PosixError(dir, errno);
    if (::fsync(fd.get()) != 0) return PosixError(dir, errno);
    return {};
  }

  Result<FileStamp> Stamp(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PosixError(path, errno);
    return StampOf(st);
  }

  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& path) override {
    return LockFile(path + kLockSuffix, path);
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
