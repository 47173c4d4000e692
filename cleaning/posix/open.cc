/*
 * Turns a name in an open folder into a descriptor to read from, in steps that callers take in
 * order. LocateRegular checks what the name stands for without opening it, OpenLocated opens that
 * same file and compares the two descriptors, and TakeLease then works on the opened one.
 */
#include "cleaning/posix/open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace varnholt::posix {

void Unblock(int fd) {
  // F_SETFL sets the status flags as a whole, so the present ones are read first and kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

Result<Fd> LocateRegular(int dir, const std::string& name, const std::string& path, PathWalk* walk,
                         uid_t user) {
  Fd where(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (where.get() < 0) return PosixError(path, errno);
  struct stat st {};
  if (::fstat(where.get(), &st) != 0) return PosixError(path, errno);
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != user) return Status::Foreign(path);
    // One spare byte is for the terminator, the other shows growth: for a size of 10 the buffer
    // holds 12, so 10 bytes read pass and 11 mean a longer link.
    std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
    const ssize_t n = ::readlinkat(where.get(), "", target.data(), target.size());
    if (n < 0) return PosixError(path, errno);
    if (static_cast<std::size_t>(n) >= target.size() - 1) {
      return Status::Changed(path);  // it grew: not the link we saw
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

Result<Fd> OpenLocated(const Fd& located, int dir, const std::string& name, const std::string& path,
                       int follow) {
  const std::string self = "/proc/self/fd/" + std::to_string(located.get());
  Fd fd(::open(self.c_str(), O_RDONLY | kOpenFlags));
  // Only these errors suggest a missing /proc; another, such as EACCES, is final.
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
    return Status::Changed(path);
  }
  Unblock(fd.get());
  return fd;
}

Result<bool> TakeLease(int fd, const std::string& path) {
  // Set before the lease, since a break may come as soon as it is held.
  if (::fcntl(fd, F_SETSIG, kLeaseSignal) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return true;
  const int err = errno;
  if (err == EAGAIN || err == EBUSY) return Status::Error(ErrorKind::kBusy, err, path);
  return false;
}

}  // namespace varnholt::posix
