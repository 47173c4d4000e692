#include "cleaning/posix/carry.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cleaning/posix/fd.h"

namespace varnholt::posix {
namespace {

// The access ACL, as the kernel keeps it: copied byte for byte it is the ACL itself, so no
// library is needed (libacl's acl_get_fd / acl_set_fd read and write this very attribute),
// and the command stays free of shared libraries beyond the C and C++ runtimes.
constexpr const char* kAccessAcl = "system.posix_acl_access";
// Never carried: a default ACL belongs to folders only; file capabilities have no business
// on a save (and would make it a privileged program, were it ever run); the integrity
// subsystem's hash or signature of the file's bytes (security.ima) and its seal over the
// inode and its attributes (security.evm) describe the old file, and on the cleaned copy
// would make an appraising kernel refuse to open it.
constexpr std::string_view kNeverCarried[] = {"system.posix_acl_default", "security.capability",
                                              "security.ima", "security.evm"};

// The flags that describe how a file's data is kept, and so belong to the new file too.
// Immutable (i) and append-only (a) are not among them: a save that has them cannot be
// replaced at all, and the replace refuses it. Synchronous writes (S) and data journaling
// (j) wait until the copy is written (LateFlags), or every write of the copy would wait
// for the disk. No copy-on-write (C) and compression (c, m) only take effect on an empty
// file, which the new one still is.
constexpr unsigned kLateFlags = FS_SYNC_FL | FS_JOURNAL_DATA_FL;
constexpr unsigned kCarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_NODUMP_FL |
                                   FS_NOATIME_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL |
                                   kLateFlags;

// The letters chattr shows for flags, for the log.
std::string Letters(unsigned flags) {
  static constexpr struct {
    unsigned flag;
    char letter;
  } kLetters[] = {{FS_SECRM_FL, 's'},  {FS_UNRM_FL, 'u'},         {FS_COMPR_FL, 'c'},
                  {FS_SYNC_FL, 'S'},   {FS_NODUMP_FL, 'd'},       {FS_NOATIME_FL, 'A'},
                  {FS_NOTAIL_FL, 't'}, {FS_JOURNAL_DATA_FL, 'j'}, {FS_NOCOW_FL, 'C'},
                  {FS_NOCOMP_FL, 'm'}};
  std::string letters;
  for (const auto& l : kLetters) {
    if ((flags & l.flag) != 0) letters += l.letter;
  }
  return letters;
}

// Reads attribute name of fd into value; false (with errno) when it cannot, ENODATA when
// the file has none. Grows with the value, which another program may change meanwhile.
bool GetAttribute(int fd, const char* name, std::string* value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

bool ListAttributes(int fd, std::string* names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return false;
    names->resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// The entry an ACL has for the owning group: the offset of its permission bits (rwx, 0 to
// 7), or 0 for an ACL this reader does not know. With an ACL, the group bits of st_mode are
// the ACL's mask, the most any named user or group may have: given to the owning group they
// would grow its rights.
std::size_t GroupEntry(std::string_view acl) {
  constexpr std::size_t kHeader = 4, kEntry = 8;
  constexpr std::uint16_t kGroupObj = 0x04;
  if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0) return 0;
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) |
                                      static_cast<unsigned char>(acl[at + 1]) << 8);
  };
  if (u16(0) != 2 || u16(2) != 0) return 0;  // version 2, little-endian
  for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
    if (u16(at) == kGroupObj) return at + 2;
  }
  return 0;
}

Status Refused(const std::string& path, int err) { return PosixError(path, err); }

// A file system that keeps no flags or no extended attributes of this kind (FAT, many FUSE
// and network ones) says so with one of these: the save has none, then. Any other failure
// to read what the save carries (an I/O error) leaves unknown what the copy must have.
bool NoneKept(int err) {
  return err == ENOTTY || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EINVAL;
}

// File systems without permission bits (FAT through FUSE) refuse to set them; the file is
// ours, so any other refusal is one too, and the copy is no less complete for it.
bool ModeRefusalIsFine(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == EPERM; }

// Sets the carried flags of want on to, keeping what to has; the file system may take only
// some of them: then each on its own, so that it keeps the rest. Returns those it refused.
unsigned SetFlags(int to, unsigned want, int* err) {
  if (want == 0) return 0;
  int now = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0) {
    *err = errno;
    return want;
  }
  int all = now | static_cast<int>(want);
  if (::ioctl(to, FS_IOC_SETFLAGS, &all) == 0) return 0;
  *err = errno;
  unsigned refused = 0;
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if ((want & bit) == 0) continue;
    int one = now | static_cast<int>(bit);
    if (::ioctl(to, FS_IOC_SETFLAGS, &one) == 0) {
      now = one;
    } else {
      *err = errno;
      refused |= bit;
    }
  }
  return refused;
}

}  // namespace

Result<unsigned> CarryOver(int from, int to, const std::string& path,
                           std::vector<NotCarried>* lost) {
  struct stat was {};
  if (::fstat(from, &was) != 0) return PosixError(path, errno);
  const auto lose = [&](Carried what, std::string detail, int err) {
    if (lost != nullptr) lost->push_back({what, std::move(detail), Refused(path, err)});
  };

  // The flags first: some take effect only while the file is empty.
  unsigned late = 0;
  int flags = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &flags) == 0) {
    const unsigned want = static_cast<unsigned>(flags) & kCarriedFlags;
    late = want & kLateFlags;
    int err = 0;
    if (const unsigned refused = SetFlags(to, want & ~kLateFlags, &err); refused != 0) {
      lose(Carried::kFlags, Letters(refused), err);
    }
  } else if (!NoneKept(errno)) {
    return PosixError(path, errno);
  }

  if (::fchown(to, was.st_uid, was.st_gid) != 0) {
    // The group on its own: one call for both fails as a whole.
    // (A (void) cast does not quiet GCC's unused-result warning, which the fortified
    // headers turn on; what came of it, fstat tells.)
    const int regrouped = ::fchown(to, static_cast<uid_t>(-1), was.st_gid);
    static_cast<void>(regrouped);
  }
  struct stat made {};
  if (::fstat(to, &made) != 0) return PosixError(path, errno);
  if (made.st_uid != was.st_uid) lose(Carried::kOwner, {}, EPERM);
  if (made.st_gid != was.st_gid) lose(Carried::kGroup, {}, EPERM);

  // The permission bits, then the ACL, which sets them as the old file had them. A group
  // that could not be kept gets none of the old group's rights: they were given to its
  // members, not to whichever group the folder gives a new file.
  const bool group_kept = made.st_gid == was.st_gid;
  std::string acl;
  const bool has_acl = GetAttribute(from, kAccessAcl, &acl);
  // An ACL that could not be read may be there: without it, the group's bits would be its
  // mask, and the owning group's rights would grow.
  if (!has_acl && errno != ENODATA && !NoneKept(errno)) return PosixError(path, errno);
  mode_t mode = was.st_mode & 07777;
  if (has_acl) {
    // An ACL this reader cannot read gives the owning group nothing until it is set.
    const std::size_t group = GroupEntry(acl);
    if (group != 0 && !group_kept) acl[group] = 0;
    const auto bits = static_cast<mode_t>(group != 0 ? acl[group] & 07 : 0);
    mode = (mode & ~mode_t{070}) | bits << 3;
  }
  if (!group_kept) mode &= ~mode_t{070};
  // A new file takes its folder's default ACL, where the folder has one: a save without an
  // ACL must not gain its entries through the copy.
  if (!has_acl && ::fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA && !NoneKept(errno)) {
    return PosixError(path, errno);
  }
  if (::fchmod(to, mode) != 0 && !ModeRefusalIsFine(errno)) return PosixError(path, errno);
  if (has_acl && ::fsetxattr(to, kAccessAcl, acl.data(), acl.size(), 0) != 0) {
    lose(Carried::kAcl, {}, errno);
  }

  // Every other attribute this user can read. One the new file already has alike (a
  // security label the system gave it) is left alone.
  std::string names;
  if (!ListAttributes(from, &names)) {
    if (NoneKept(errno)) return late;
    return PosixError(path, errno);
  }
  std::string value, there;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.empty() || name == kAccessAcl) continue;
    bool never = false;
    for (std::string_view n : kNeverCarried) never = never || name == n;
    if (never) continue;
    if (!GetAttribute(from, name.c_str(), &value)) {
      if (errno != ENODATA) lose(Carried::kAttribute, name, errno);  // ENODATA: gone since
      continue;
    }
    if (GetAttribute(to, name.c_str(), &there) && there == value) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      lose(Carried::kAttribute, name, errno);
    }
  }
  return late;
}

void LateFlags(int to, unsigned flags, const std::string& path, std::vector<NotCarried>* lost) {
  if (flags == 0) return;
  int err = 0;
  if (const unsigned refused = SetFlags(to, flags, &err); refused != 0 && lost != nullptr) {
    lost->push_back({Carried::kFlags, Letters(refused), Refused(path, err)});
  }
}

}  // namespace varnholt::posix
