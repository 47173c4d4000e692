/*
 * Starts a growing file's write-back range by range on a helper thread. Start moves asked_ forward
 * and wakes Loop, which starts the bytes from begun_ up to it and then moves begun_ there; Wait
 * returns once the two meet. mutex_ guards both marks, the first error and the quit flag.
 */
#include "cleaning/posix/write_back.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace varnholt::posix {

int WriteBack::StartRange(std::uint64_t from, std::uint64_t to) const {
#if defined(SYNC_FILE_RANGE_WRITE)
  if (::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from),
                        SYNC_FILE_RANGE_WRITE) != 0 &&
      errno != ENOSYS && errno != EINVAL && errno != ESPIPE) {
    return errno;
  }
#else
  (void)from, (void)to;
#endif
  return 0;
}

int WriteBack::Start(std::uint64_t upto) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (error_ != 0) return error_;
  if (threaded_ && !thread_.joinable() && !quit_) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      threaded_ = false;  // no thread to be had: started in line from here on
    }
  }
  if (!threaded_ || quit_) {
    error_ = StartRange(begun_, upto);
    asked_ = begun_ = upto;
    return error_;
  }
  asked_ = upto;
  lock.unlock();
  wake_.notify_one();
  return 0;
}

int WriteBack::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return begun_ == asked_; });
  return error_;
}

void WriteBack::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return asked_ > begun_ || quit_; });
    if (asked_ == begun_) return;  // quit, with nothing left asked for
    // Requests made meanwhile merge: with begun_ at 4, Starts to 8 and 12 become one range, [4,
    // 12). The lock is dropped for the kernel call so that Start need not wait for it.
    const std::uint64_t from = begun_, to = asked_;
    const bool failed_before = error_ != 0;  // nothing after a failure counts
    lock.unlock();
    const int failed = failed_before ? 0 : StartRange(from, to);
    lock.lock();
    if (error_ == 0) error_ = failed;
    // Moves on even after a failure, or Wait would never see the marks meet.
    begun_ = to;
    idle_.notify_all();
  }
}

void WriteBack::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

}  // namespace varnholt::posix
