#include "command/log_batch.h"

#include "cleaning/cp1251.h"
#include "cleaning/escape.h"

namespace varnholt::cli {
namespace {

// The most UTF-8 bytes a Windows-1251 line takes with its line end.
std::size_t MostBytes(std::string_view cp1251_line) { return 3 * cp1251_line.size() + 1; }

}  // namespace

LogBatcher::LogBatcher(Stream& out, std::chrono::milliseconds interval)
    : out_(out),
      batch_(new char[kBatchSize]),
      ticker_(StartHelperThread([this, interval] { Tick(interval); })) {}

LogBatcher::~LogBatcher() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  if (ticker_.joinable()) ticker_.join();
  Flush();
}

bool LogBatcher::Batchable(std::string_view cp1251_line) {
  return MostBytes(cp1251_line) <= kBatchSize && !Cp1251HasControl(cp1251_line);
}

void LogBatcher::Batch(std::string_view cp1251_line) {
  if (MostBytes(cp1251_line) > kBatchSize - fill_) Flush();
  char* end = PutCp1251AsUtf8(batch_.get() + fill_, cp1251_line);
  *end++ = '\n';
  fill_ = static_cast<std::size_t>(end - batch_.get());
  filled_.store(fill_, std::memory_order_release);
}

void LogBatcher::Now(std::string_view utf8) {
  const std::lock_guard<std::mutex> lock(mutex_);
  WriteWaiting();
  if (!utf8.empty()) out_.Write(utf8);
  out_.Flush();
  fill_ = 0;
  written_ = 0;
  filled_.store(0, std::memory_order_relaxed);
}

void LogBatcher::WriteWaiting() {
  const std::size_t published = filled_.load(std::memory_order_acquire);
  if (published <= written_) return;
  out_.Write({batch_.get() + written_, published - written_});
  written_ = published;
}

void LogBatcher::Tick(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    if (wake_.wait_for(lock, interval, [this] { return ending_; })) break;
    const std::size_t before = written_;
    WriteWaiting();
    if (written_ != before) out_.Flush();
  }
}

}  // namespace varnholt::cli
