#include "cleaning/posix/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "cleaning/names.h"
#include "cleaning/posix/create.h"
#include "cleaning/posix/files.h"
#include "cleaning/posix/lock.h"
#include "cleaning/posix/open.h"
#include "cleaning/posix/stamp.h"

namespace varnholt::posix {
namespace {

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

// Where the numbers cannot tell a link from another file (see PosixFolder::MakeBackup).
bool OnOverlay(int dir) {
  struct statfs fs {};
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == OVERLAYFS_SUPER_MAGIC;
}

class PosixFolder final : public Folder {
 public:
  PosixFolder(Fd dir, std::string folder, uid_t user, std::unique_ptr<PathWalk> walk)
      : dir_(std::move(dir)), folder_(std::move(folder)), user_(user), walk_(std::move(walk)) {}

  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& name) override {
    const std::string path = Path(name);
    Result<Fd> located = LocateRegular(dir_.get(), name, path, walk_.get(), user_);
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
                                                  ReadableFile* like) override {
    const std::string path = Path(name);
    int like_fd = -1;
    if (like != nullptr) {
      // The contract's: like is a file this folder opened.
      auto* file = dynamic_cast<PosixReadableFile*>(like);
      if (file == nullptr) return Status::Other(path);
      like_fd = file->fd();
    }
    std::vector<NotCarried> lost;
    Result<Created> made = CreateExclusive(dir_.get(), name, path, like_fd, &lost);
    if (!made.ok()) return made.status();
    Fd& fd = made.value().fd;
    const auto fail = [&](int err) {
      fd.Reset();
      (void)::unlinkat(dir_.get(), name.c_str(), 0);
      return PosixError(path, err);
    };
    // The copy comes to about the save's size: its room taken at once, the file system
    // lays it out in one piece instead of reserving blocks write by write (which the writes
    // then skip), and a disk too full for it says so before anything is written. The room
    // lies past the file's end (its size grows only as it is written, so that the file
    // shows what it holds, however the run ends), and the flush gives back what was not
    // used. Where the file system cannot (FAT through FUSE, some network file systems),
    // the writes take their room as they come.
    bool preallocated = false;
    struct stat like_st {};
    if (like_fd >= 0 && ::fstat(like_fd, &like_st) == 0 && like_st.st_size > 0) {
      int r;
      do {
        r = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, like_st.st_size);
      } while (r != 0 && errno == EINTR);
      preallocated = r == 0;
      if (!preallocated && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        return fail(errno);
      }
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errno);
    std::erase_if(made_, [&](const auto& m) { return m.first == name; });
    made_.emplace_back(name, st);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(
        std::move(fd), path, std::move(lost), made.value().late_flags, preallocated));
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
    // The contract's: source is a file this folder opened.
    auto* file = dynamic_cast<PosixReadableFile*>(&source);
    if (file == nullptr) return Status::Other(source_path);
    struct stat held {
    }, named{};
    if (::fstat(file->fd(), &held) != 0) return PosixError(source_path, errno);
    if (::fstatat(dir_.get(), source_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return PosixError(source_path, errno);
    }
    // A save that is a symbolic link gets a copy: a second name for the link would show
    // whatever the file it points to holds next, and so would one for that file, which
    // keeps its name when the replace puts the cleaned copy in place of the link.
    if (S_ISLNK(named.st_mode)) {
      return CopyToNew(file->fd(), source_path, dir_.get(), backup, backup_path);
    }
    if (::linkat(dir_.get(), source_name.c_str(), dir_.get(), backup.c_str(), 0) != 0) {
      const int err = errno;
      // File systems without hard links (FAT, exFAT, some network shares) get a copy, and
      // so does a save this user may not link (fs.protected_hardlinks).
      if (err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS) {
        return CopyToNew(file->fd(), source_path, dir_.get(), backup, backup_path);
      }
      return PosixError(backup_path, err);
    }
    // The name linked is the one the save had a moment ago: it must still have been the
    // file the run has open, or the backup holds someone else's file. The open file is
    // asked again, after the link: an overlay copies a file of its lower layer up to link
    // it, and from then on shows the copy's numbers for it, through the open file too; a
    // file that the name no longer stood for is copied up (if at all) as another.
    struct stat linked {
    }, now{};
    if (::fstatat(dir_.get(), backup.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
      return PosixError(backup_path, errno);
    }
    if (::fstat(file->fd(), &now) != 0) return PosixError(source_path, errno);
    if (SameFile(linked, now)) return {};
    // An overlay whose lower layer it cannot find a file of again by handle (squashfs is
    // one) goes on showing the lower file's numbers for the names the file had, the open
    // file's among them, and the upper copy's for the new name: the numbers cannot tell the
    // link from another file there. The backup is then a copy of the open file, as where
    // there are no links; should the save's name stand for another file, the checks of its
    // stamps before the replace show that.
    if (OnOverlay(dir_.get())) {
      if (::unlinkat(dir_.get(), backup.c_str(), 0) != 0) return PosixError(backup_path, errno);
      return CopyToNew(file->fd(), source_path, dir_.get(), backup, backup_path);
    }
    return Status::Changed(backup_path);
  }

  Status Replace(const std::string& source, const std::string& target,
                 ReadableFile& held) override {
    auto* file = dynamic_cast<PosixReadableFile*>(&held);
    Status s = file == nullptr ? Status::Other(Path(target)) : ReplaceHeld(source, target, *file);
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

  Result<std::vector<std::string>> Names(const std::string& prefix) override {
    const std::string shown = folder_.empty() ? std::string(".") : folder_;
    Fd listing(::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0) return PosixError(shown, errno);
    DIR* d = ::fdopendir(listing.get());
    if (d == nullptr) return PosixError(shown, errno);
    listing.Release();  // the stream owns it now
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(d, ::closedir);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) break;
      const std::string_view name = e->d_name;
      if (name.starts_with(prefix) && name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return PosixError(shown, errno);
    return names;
  }

  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& save_name) override {
    const std::string name = LockFileName(save_name);
    return LockFile(dir_.get(), name, Path(name), Path(save_name), user_);
  }

 private:
  std::string Path(const std::string& name) const { return folder_ + name; }

  // Fails unless the name stands for the file CreateNew made under made_as, as itself. A
  // file system whose rename numbers the file anew (FAT through FUSE) shows it, after a
  // rename, as a file of the size and modification time renamed (before_rename). No test
  // here shows it (docs/design.md, "File-system workarounds").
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
    return Status::Changed(Path(name));
  }
  // What the name stands for, as itself (a link is the link).
  bool Entry(const std::string& name, struct stat* st) const {
    return ::fstatat(dir_.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  Status ReplaceHeld(const std::string& source, const std::string& target, PosixReadableFile& held);

  Fd dir_;
  std::string folder_;
  uid_t user_;                      // whom the run acts as here: links and lock files of theirs
  std::unique_ptr<PathWalk> walk_;  // root's run: how its path was looked up
  // The files CreateNew made, by name: only such a file is ever put in a save's place.
  std::vector<std::pair<std::string, struct stat>> made_;
};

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
    return Status::ChangedAtReplace(path);
  }
  return {};
}

}  // namespace

std::unique_ptr<Folder> MakeFolder(Fd dir, std::string folder, uid_t user,
                                   std::unique_ptr<PathWalk> walk) {
  return std::make_unique<PosixFolder>(std::move(dir), std::move(folder), user, std::move(walk));
}

}  // namespace varnholt::posix
