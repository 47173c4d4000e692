#include "cleaning/posix/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "cleaning/posix/io.h"

namespace varnholt::posix {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

}  // namespace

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

}  // namespace varnholt::posix
