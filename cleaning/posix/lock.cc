#include "cleaning/posix/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cleaning/posix/fd.h"
#include "cleaning/posix/open.h"

namespace varnholt::posix {
namespace {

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
bool UsableLockFile(const struct stat& st, uid_t user) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0 && st.st_uid == user;
}

// Opens the lock file, making it if there is none.
Result<Fd> OpenLockFile(int dir, const std::string& name, const std::string& path, uid_t user) {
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
    if (!UsableLockFile(seen, user)) return Status::Foreign(path);
    Result<Fd> opened = OpenLocated(where, dir, name, path, O_NOFOLLOW);
    if (!opened.ok()) {
      if (opened.status().kind() == ErrorKind::kNotFound) continue;
      return opened.status();
    }
    Fd fd = std::move(opened.value());
    return fd;
  }
  return Status::Taken(path);
}

}  // namespace

Result<std::unique_ptr<SaveLock>> LockFile(int dir, const std::string& name,
                                           const std::string& path, const std::string& save,
                                           uid_t user) {
  // The lock removes its file when let go of, whenever that is: it keeps its own copy of
  // the folder's descriptor, taken before there is a file to leave behind.
  Fd dir_copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (dir_copy.get() < 0) return PosixError(path, errno);
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    Result<Fd> fd = OpenLockFile(dir, name, path, user);
    if (!fd.ok()) return fd.status();
    int locked;
    do {
      locked = ::flock(fd.value().get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) return Status::Taken(save);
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
  return Status::Taken(save);
}

}  // namespace varnholt::posix
