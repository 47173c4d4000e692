// A file's writes on a thread of their own, so that the copy into the system's cache
// overlaps the caller's work, with a few of them queued so that neither side waits for the
// other's every step.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"

namespace varnholt {

class WriteQueue {
 public:
  // How many writes may be under way at once: one at a time, the two sides waited for each
  // other at every buffer (docs/performance.md has the figures).
  static constexpr int kInFlight = 3;

  // Where the file wants no thread (WritableFile::WritesOnAThread) or none can be had, each
  // write is made at once, on the caller's thread.
  explicit WriteQueue(WritableFile& file) : file_(file), threaded_(file.WritesOnAThread()) {}
  ~WriteQueue();  // waits for what is under way
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Writes data, or queues it for the thread: then data must stay as it is until InFlight()
  // more Push calls have returned, or Settle has. A write that failed comes back from a later
  // call, and nothing queued after it is written.
  Status Push(std::string_view data);
  // Waits until every queued write is done; the first failure, which stays.
  Status Settle();
  int InFlight() const { return threaded_ ? kInFlight : 1; }

 private:
  void Loop();
  void Stop();

  WritableFile& file_;
  bool threaded_;
  bool started_ = false;
  std::thread thread_;  // started by the first Push
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::string_view jobs_[kInFlight];  // oldest first, from first_
  int first_ = 0, queued_ = 0;
  bool quit_ = false;
  Status status_;
};

}  // namespace varnholt
