// Opening a folder's files safely: what a name stands for is looked at through a
// descriptor that opens nothing before anything is opened, a link is followed only when its
// owner may decide for the run, and nothing can block the run. Not for use above the file
// layer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>

#include <string>

#include "cleaning/posix/fd.h"
#include "cleaning/posix/walk.h"
#include "cleaning/status.h"

namespace varnholt::posix {

inline constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Takes O_NONBLOCK off again. Opening a file that has been checked to be a regular file
// with it means nothing can stall the run even if a FIFO were put in its place after the
// check (the descriptor is compared with the check); for a regular file it means nothing.
void Unblock(int fd);

// The file a name in the folder stands for, as a descriptor that opens nothing (O_PATH: no
// FIFO is woken, no device driver called), its type checked. A symbolic link is followed
// only when it belongs to user, whom the run acts as (as fs.protected_symlinks does in a
// shared folder): its target is read from the very link that was checked, and looked up by
// walk where the run has one (root's), else by the kernel with the run's rights.
Result<Fd> LocateRegular(int dir, const std::string& name, const std::string& path, PathWalk* walk,
                         uid_t user);

// Opens for reading the regular file that located stands for. Through /proc the very file
// is opened again; without /proc, the name is (with O_NOFOLLOW in follow, where the name
// must be the file itself), and the result must be the same file.
Result<Fd> OpenLocated(const Fd& located, int dir, const std::string& name, const std::string& path,
                       int follow = 0);

// A lease, where the system grants one, tells the holder when another program opens the
// file for writing (or truncates it). The kernel then signals the holder, by default with
// SIGIO, which would end this process: SIGURG, ignored unless someone asks for it, is sent
// instead, and the break is looked for with F_GETLEASE.
constexpr int kLeaseSignal = SIGURG;

// Takes a read lease on fd: true when held, false where the system grants none (not the
// file's owner, a network or FUSE file system). kBusy while anyone has the file open for
// writing.
Result<bool> TakeLease(int fd, const std::string& path);

}  // namespace varnholt::posix
