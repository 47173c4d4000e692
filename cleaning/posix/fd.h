// What every part of the POSIX file layer shares: a descriptor that closes itself, and
// errno turned into the run's terms. Not for use above the file layer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cleaning/status.h"

namespace varnholt::posix {

inline ErrorKind KindOf(int err) {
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
      return ErrorKind::kFolder;
    case ENAMETOOLONG:
      return ErrorKind::kNameTooLong;
    default:
      return ErrorKind::kOther;
  }
}

inline Status PosixError(const std::string& path, int err) {
  return Status::Error(KindOf(err), err, path, std::strerror(err));
}

// Why a file that is not a regular one cannot be a save: a folder as the system says it (as
// open(2) would), anything else in our own words.
inline Status NotRegular(const struct stat& st, const std::string& path) {
  if (S_ISDIR(st.st_mode)) return PosixError(path, EISDIR);
  return Status::NotRegular(path);
}

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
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
  int fd_ = -1;
};

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace varnholt::posix
