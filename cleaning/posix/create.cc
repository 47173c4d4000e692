/*
 * Makes new files in an open folder and removes them again if a later step fails. CopyToNew gets
 * its file from CreateExclusive, which runs CarryOver while it is still empty, then fills it, sets
 * the late flags, flushes and closes. Success is returned only after the last of these steps.
 */
#include "cleaning/posix/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "cleaning/posix/carry.h"
#include "cleaning/posix/io.h"

namespace varnholt::posix {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

}  // namespace

Result<Created> CreateExclusive(int dir, const std::string& name, const std::string& path, int like,
                                std::vector<NotCarried>* lost) {
  // Mode 0600 keeps other users out until CarryOver sets the final bits; without a like file it is
  // the mode asked for.
  Created made{Fd(::openat(dir, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600))};
  if (made.fd.get() < 0) return PosixError(path, errno);
  if (like < 0) return made;
  Result<unsigned> late = CarryOver(like, made.fd.get(), path, lost);
  if (!late.ok()) {
    // The file is ours: a failure removes it again.
    made.fd.Reset();
    ::unlinkat(dir, name.c_str(), 0);
    return late.status();
  }
  made.late_flags = late.value();
  return made;
}

Status CopyToNew(int source, const std::string& source_path, int dir, const std::string& backup,
                 const std::string& backup_path) {
  Result<Created> made = CreateExclusive(dir, backup, backup_path, source, nullptr);
  // Returns without going through fail: the name may belong to a file that was there before, which
  // must not be unlinked.
  if (!made.ok()) return made.status();
  Fd& out = made.value().fd;
  auto fail = [&](Status s) {
    out.Reset();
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
    if (Status s = WriteAll(out.get(), backup_path, buf.get(), static_cast<std::size_t>(got));
        !s.ok()) {
      return fail(s);
    }
  }
  // Comes before fsync, so that the flush covers the flags as well as the bytes.
  LateFlags(out.get(), made.value().late_flags, backup_path, nullptr);
  if (::fsync(out.get()) != 0) return fail(PosixError(backup_path, errno));
  if (Status s = CloseFd(out, backup_path); !s.ok()) return fail(s);
  return {};
}

}  // namespace varnholt::posix
