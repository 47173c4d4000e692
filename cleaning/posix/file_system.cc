// The file system of a POSIX program: its folders (see posix/folder.h), and the standard
// streams held before anything is opened.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/posix/fd.h"
#include "cleaning/posix/folder.h"
#include "cleaning/posix/walk.h"

namespace varnholt {
namespace {

using posix::Fd;
using posix::MakeFolder;
using posix::PathWalk;
using posix::PosixError;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<Folder>> OpenFolder(const std::string& folder, Acting acting) override {
    const std::string path = folder.empty() ? std::string(".") : folder;
    if (acting != Acting::kAsFolderOwner || ::geteuid() != 0) {
      Fd dir(::open(path.c_str(), kFolderFlags));
      if (dir.get() < 0) return PosixError(path, errno);
      return MakeFolder(std::move(dir), folder, ::geteuid(), nullptr);
    }
    // Root's run: the save's link, too, goes by the walk that found the folder, and counts
    // against the same budget of links.
    auto walk = std::make_unique<PathWalk>();
    Result<Fd> dir = walk->OpenFolder(AT_FDCWD, path);
    if (!dir.ok()) return dir.status();
    const uid_t user = walk->user();
    return MakeFolder(std::move(dir.value()), folder, user, std::move(walk));
  }
};

}  // namespace

// A program started with a standard stream closed would give that number to the run's next
// file, and what the program then writes to standard error would land in the cleaned copy:
// /dev/null takes the numbers first.
void HoldStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      (void)::open("/dev/null", O_RDWR | O_NOCTTY);  // the lowest free number: fd
    }
  }
}

FileSystem& PlatformFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace varnholt
