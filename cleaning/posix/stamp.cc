/*
 * Reduces what the kernel reports of a file to a FileStamp, which a run compares with a later one
 * to tell whether the file changed. FreshStamp asks statx first and fstatat second. Both answers
 * pass through StampOf as a struct stat, so stamps taken by either way can be compared.
 */
#include "cleaning/posix/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "cleaning/posix/fd.h"

namespace varnholt::posix {
namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_ns = Nanoseconds(st.st_mtim);
  stamp.ctime_ns = Nanoseconds(st.st_ctim);
  // Device 2 with inode 5 gives 2 * 2^40 + 5, and inode 5 on device 3 gives another id.
  stamp.file_id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ st.st_ino;
  stamp.uid = st.st_uid;
  stamp.gid = st.st_gid;
  stamp.mode = st.st_mode & 07777;
  stamp.links = static_cast<std::uint32_t>(st.st_nlink);
  return stamp;
}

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
    st.st_nlink = sx.stx_nlink;
    return StampOf(st);
  }
  // ENOSYS or EINVAL means that statx or its flags are not to be had here, so fstatat is asked
  // instead; another errno, such as ENOENT, is the answer.
  if (errno != ENOSYS && errno != EINVAL) return PosixError(path, errno);
#endif
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, flags | (name.empty() ? AT_EMPTY_PATH : 0)) != 0) {
    return PosixError(path, errno);
  }
  return StampOf(st);
}

}  // namespace varnholt::posix
