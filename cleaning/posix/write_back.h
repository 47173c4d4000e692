// A new file's write-back started on a thread of its own. Starting it (sync_file_range) is the
// kernel's building of the disk's requests for the pages written, work that would otherwise
// take turns with the writes on the writing thread; here it overlaps them. Not for use above
// the file layer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace varnholt::posix {

class WriteBack {
 public:
  explicit WriteBack(int fd) : fd_(fd) {}
  ~WriteBack() { Stop(); }
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;

  // Asks for the write-back of the file's first upto bytes to be started (those of an earlier
  // call are asked already), without waiting for it: 0, or the errno with which an earlier
  // start failed (the disk has refused those bytes). Where no thread can be had, it is
  // started at once, on the caller's thread.
  int Start(std::uint64_t upto);
  // Waits until every write-back asked for has been started; 0 or the first failure's errno.
  int Wait();
  // Waits for the thread to end, which must be before the descriptor is closed.
  void Stop();

 private:
  void Loop();
  // Starts the write-back of [from, to); 0 or the failure's errno, where it is one.
  int StartRange(std::uint64_t from, std::uint64_t to) const;

  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::uint64_t asked_ = 0;  // the write-back of the bytes before this is asked for
  std::uint64_t begun_ = 0;  // and of those before this started
  int error_ = 0;
  bool quit_ = false;
  bool threaded_ = true;
  std::thread thread_;  // started by the first Start
};

}  // namespace varnholt::posix
