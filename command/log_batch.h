// The log on its way to a pipe, a file or the journal. A person may follow it there as it
// comes (journalctl -f, tail -f), and a run killed with SIGKILL keeps what it had written:
// so every line goes out when it is made, but for the bursts of a save being read (a line
// for each dropped section, millions of them in a large save), which go in batches, handed
// on once a batch is full and at least every kFlushInterval by a thread of the batcher's own
// (in a process at its limit of threads, which has none to give, once a batch is full and
// with the next line written at once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "command/console.h"

namespace varnholt::cli {

class LogBatcher {
 public:
  static constexpr std::chrono::milliseconds kFlushInterval{100};
  static constexpr std::size_t kBatchSize = std::size_t{64} << 10;

  // Writes to out, which only the batcher writes to while it exists.
  explicit LogBatcher(Stream& out, std::chrono::milliseconds interval = kFlushInterval);
  LogBatcher(const LogBatcher&) = delete;
  LogBatcher& operator=(const LogBatcher&) = delete;
  // Hands on what waits.
  ~LogBatcher();

  // Adds a Windows-1251 line, without its line end, to the batch as UTF-8. Only from the
  // one thread that makes the lines. A line with a control character in it, or too long for
  // a batch, must go by Now instead.
  void Batch(std::string_view cp1251_line);
  // True when Batch takes line.
  static bool Batchable(std::string_view cp1251_line);
  // Writes utf8 after what waits, and hands both on at once.
  void Now(std::string_view utf8);
  // Hands on what waits.
  void Flush() { Now({}); }

 private:
  void Tick(std::chrono::milliseconds interval);
  // Writes what the line maker has published and no one has written yet. Needs mutex_.
  void WriteWaiting();

  Stream& out_;
  const std::unique_ptr<char[]> batch_;
  // The line maker fills the batch beyond filled_ without the mutex and publishes each line
  // by storing filled_; the thread writes, under the mutex, only what was published. Only
  // the line maker empties the batch, under the mutex.
  std::size_t fill_ = 0;  // the line maker's own copy of filled_
  std::atomic<std::size_t> filled_{0};
  std::size_t written_ = 0;  // needs mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;  // needs mutex_
  std::thread ticker_;   // none where no thread was to be had
};

}  // namespace varnholt::cli
