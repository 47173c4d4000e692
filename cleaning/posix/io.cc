#include "cleaning/posix/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnholt::posix {
namespace {

// The most one write call hands the kernel. Linux fills the page cache in folios as large
// as the write allows; larger calls once cost more system time on a machine that hands
// freed memory back to its host, and smaller ones cost nothing measurable
// (docs/performance.md). The writer still hands over 1 MiB at a time.
constexpr std::size_t kMostPerWrite = std::size_t{256} << 10;

}  // namespace

Status WriteAll(int fd, const std::string& path, const char* data, std::size_t n,
                std::uint64_t* offset) {
  while (n > 0) {
    const std::size_t part = std::min(n, kMostPerWrite);
    const ssize_t done = offset == nullptr ? ::write(fd, data, part)
                                           : ::pwrite(fd, data, part, static_cast<off_t>(*offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return PosixError(path, errno);
    }
    if (done == 0) return Status::ShortWrite(path);
    data += done;
    n -= static_cast<std::size_t>(done);
    if (offset != nullptr) *offset += static_cast<std::uint64_t>(done);
  }
  return {};
}

Status CloseFd(Fd& fd, const std::string& path) {
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd.Release()) != 0 && errno != EINTR) return PosixError(path, errno);
  return {};
}

}  // namespace varnholt::posix
