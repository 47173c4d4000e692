#include "cleaning/write_queue.h"

#include <system_error>
#include <utility>

namespace varnholt {

WriteQueue::~WriteQueue() {
  (void)Settle();
  Stop();
}

Status WriteQueue::Push(std::string_view data) {
  if (!threaded_ || !started_) {
    if (!status_.ok()) return status_;
    if (threaded_) {
      started_ = true;
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::system_error&) {
        threaded_ = false;  // no thread to be had: written in line from here on
      }
    }
    if (!threaded_) return status_ = file_.Append(data);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The oldest write's data is what the caller fills next: it must be done.
  done_.wait(lock, [this] { return queued_ < kInFlight; });
  if (!status_.ok()) return status_;
  jobs_[(first_ + queued_) % kInFlight] = data;
  ++queued_;
  lock.unlock();
  wake_.notify_one();
  return {};
}

Status WriteQueue::Settle() {
  if (!thread_.joinable()) return status_;  // none started: every write was made at once
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return queued_ == 0; });
  return status_;
}

void WriteQueue::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return queued_ > 0 || quit_; });
    if (queued_ == 0) return;
    const std::string_view job = jobs_[first_];
    const bool failed = !status_.ok();
    lock.unlock();
    // After a failure the rest is only taken off: nothing written after it counts.
    Status s = failed ? Status{} : file_.Append(job);
    lock.lock();
    if (status_.ok()) status_ = std::move(s);
    first_ = (first_ + 1) % kInFlight;
    --queued_;
    done_.notify_one();
  }
}

void WriteQueue::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

}  // namespace varnholt
