// The walk that root's runs take to a save: a path looked up one name at a time, so that no
// name another user can change decides where root works. Not for use above the file layer.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "cleaning/posix/fd.h"
#include "cleaning/status.h"

namespace varnholt::posix {

// Resolves paths as the kernel does (runs of slashes, `.`, `..` as the folder's real
// parent, at most kMostLinks links in all, however they nest, ENAMETOOLONG for a path of
// PATH_MAX bytes or more), and while the process is root adds the rules that the kernel
// applies only to sticky folders, and only when fs.protected_symlinks is on:
//
// - A folder that a user other than root may write (its owner, its group or everyone) is a
//   place where names can be planted. There a link is followed only if root made it and
//   the folder is sticky (elsewhere anyone who may write the folder can swap even root's
//   links around), and an entry is taken only if the sticky bit keeps it root's, or it is a
//   folder of another user, whom the walk then becomes (a planted folder leads only into
//   that user's own rights). Anything else is refused with kOpenToOthers, naming the folder.
// - The first folder on the way that another user owns is where that user starts to decide
//   what the names mean: the walk to a folder becomes that user there, for good (all their
//   ids and groups), and goes on with their rights; the walk to a file, which must leave the
//   run in the folder it has, refuses with kForeign instead.
//
// Once the process is not root, a link is followed only when it belongs to the process's
// user or to the owner of the folder it stands in (fs.protected_symlinks' rule, in every
// folder that someone else may write), and the kernel's rights decide the rest.
class PathWalk {
 public:
  // The folder at path (from the folder `from`, or AT_FDCWD), opened for its entries. As
  // root, a folder that others may write is refused: every name of the run would lie in it.
  Result<Fd> OpenFolder(int from, const std::string& path);

  // The regular file at path, as an O_PATH descriptor (which opens nothing), by the same
  // rules; the links already followed count against the same budget.
  Result<Fd> LocateFile(int from, const std::string& path);

  static constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

  // Whom the process is now: the user it was started as, or the folder owner it became.
  uid_t user() const { return user_; }

 private:
  Result<Fd> Walk(int from, const std::string& path, bool file);

  int links_ = 0;
  uid_t user_ = ::geteuid();
};

}  // namespace varnholt::posix
