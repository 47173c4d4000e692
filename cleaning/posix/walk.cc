#include "cleaning/posix/walk.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace varnholt::posix {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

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

// Someone other than user may put names in the folder. A group of root's counts too: its
// members are other users.
bool OthersMayWrite(const struct stat& folder, uid_t user) {
  return folder.st_uid != user || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool Sticky(const struct stat& folder) { return (folder.st_mode & S_ISVTX) != 0; }

// One folder reached, with what it was when it was reached, and its path as the user would
// write it, for the reasons.
struct Place {
  Fd fd;
  struct stat st {};
  std::string shown;
};

// The names of path, the first one last, so that a link's target goes on top.
void Push(std::vector<std::string>& left, const std::string& path) {
  std::vector<std::string> names;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    std::string name = path.substr(from, to - from);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    from = to + 1;
  }
  left.insert(left.end(), names.rbegin(), names.rend());
}

Result<Place> Reach(int fd, std::string shown) {
  Place p;
  p.fd = Fd(fd);
  if (p.fd.get() < 0) return PosixError(shown, errno);
  if (::fstat(p.fd.get(), &p.st) != 0) return PosixError(shown, errno);
  if (!S_ISDIR(p.st.st_mode)) return PosixError(shown, ENOTDIR);
  p.shown = std::move(shown);
  return p;
}

Result<Place> Start(int from, const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    return Reach(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/");
  }
  return Reach(::openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC), "");
}

}  // namespace

Result<Fd> PathWalk::OpenFolder(int from, const std::string& path) {
  return Walk(from, path, false);
}

Result<Fd> PathWalk::LocateFile(int from, const std::string& path) {
  return Walk(from, path, true);
}

Result<Fd> PathWalk::Walk(int from, const std::string& path, bool file) {
  if (path.empty()) return PosixError(path, ENOENT);
  if (path.size() >= PATH_MAX) return PosixError(path, ENAMETOOLONG);
  std::vector<std::string> left;  // the names still to take, the next one last
  Push(left, path);
  Result<Place> start = Start(from, path);
  if (!start.ok()) return start.status();
  Place at = std::move(start.value());

  // Root arrives at a folder: another user's is theirs to change from here on.
  const auto enter = [&](const Place& p) -> Status {
    if (user_ != 0 || p.st.st_uid == 0) return {};
    if (file) {
      return Status::Foreign(p.shown.empty() ? path : p.shown);
    }
    Status became = BecomeOwner(p.st, p.shown.empty() ? path : p.shown);
    if (became.ok()) user_ = p.st.st_uid;
    return became;
  };
  const auto planted = [&] { return Status::OpenToOthers(at.shown); };
  if (Status s = enter(at); !s.ok()) return s;

  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    const bool root = user_ == 0;
    const bool open_to_others = OthersMayWrite(at.st, user_);
    if (name == "..") {
      // Its real parent, as the kernel takes it: no one can plant a name there.
      Result<Place> up =
          Reach(::openat(at.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC), at.shown + "../");
      if (!up.ok()) return up.status();
      at = std::move(up.value());
      if (Status s = enter(at); !s.ok()) return s;
      continue;
    }
    // The entry itself, held: whatever is put at the name next changes nothing we look at.
    Fd entry(::openat(at.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return PosixError(at.shown + name, errno);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) return PosixError(at.shown + name, errno);

    if (S_ISLNK(st.st_mode)) {
      if (++links_ > kMostLinks) return PosixError(path, ELOOP);
      if (open_to_others) {
        const bool allowed = root ? st.st_uid == 0 && Sticky(at.st)
                                  : st.st_uid == user_ || st.st_uid == at.st.st_uid;
        if (!allowed) {
          return root ? planted() : Status::Foreign(at.shown + name);
        }
      }
      std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
      const ssize_t n = ::readlinkat(entry.get(), "", target.data(), target.size());
      if (n < 0) return PosixError(at.shown + name, errno);
      if (n == 0) return PosixError(at.shown + name, ENOENT);
      if (static_cast<std::size_t>(n) >= target.size() - 1) {
        return Status::Changed(at.shown + name);  // not the link we saw
      }
      const std::string where(target.data(), static_cast<std::size_t>(n));
      if (where[0] == '/') {
        Result<Place> top = Start(AT_FDCWD, where);
        if (!top.ok()) return top.status();
        at = std::move(top.value());
        if (Status s = enter(at); !s.ok()) return s;
      }
      Push(left, where);
      continue;
    }

    const bool last = left.empty();
    if (root && open_to_others) {
      // Only the sticky bit keeps a root's entry root's; another user's folder leads into
      // that user's rights alone, which the walk takes on below.
      const bool others_folder = S_ISDIR(st.st_mode) && st.st_uid != 0 && !file;
      if (!(others_folder || (Sticky(at.st) && st.st_uid == 0))) return planted();
    }
    if (file && last) {
      if (!S_ISREG(st.st_mode)) return NotRegular(st, path);
      return entry;
    }
    if (!S_ISDIR(st.st_mode)) return PosixError(at.shown + name, ENOTDIR);
    Place next;
    next.fd = std::move(entry);
    next.st = st;
    next.shown = at.shown + name + "/";
    at = std::move(next);
    if (Status s = enter(at); !s.ok()) return s;
  }
  if (file) return PosixError(path, EISDIR);
  // Every name of the run would lie here.
  if (user_ == 0 && OthersMayWrite(at.st, 0)) {
    return Status::OpenToOthers(at.shown.empty() ? path : at.shown);
  }
  Fd dir(::openat(at.fd.get(), ".", kFolderFlags));
  if (dir.get() < 0) return PosixError(path, errno);
  return dir;
}

}  // namespace varnholt::posix
