// The save and the cleaned copy as the run sees them: read with a watcher that counts and
// may stop, read with a hash of every byte, and written nowhere (a check). Only for the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cleaning/file_layer.h"
#include "cleaning/run.h"

namespace varnholt::run_files {

// The save as the run reads it: counts its bytes for the watcher, and asks the watcher before
// every block whether to stop. A stop reads as a failed read, so that the run leaves by the
// same path as any failure and removes its temporary file.
class WatchedFile final : public ReadableFile {
 public:
  WatchedFile(ReadableFile& file, RunWatcher* watcher, std::uint64_t total)
      : file_(file), watcher_(watcher), total_(total) {
    if (watcher_ != nullptr) Report(Clock::now());
  }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (watcher_ == nullptr) return file_.Read(buf, n);
    if (watcher_->StopRequested()) {
      stopped_ = true;
      return Status::Other({});
    }
    Result<std::size_t> got = file_.Read(buf, n);
    if (got.ok()) {
      done_ += got.value();
      const Clock::time_point now = Clock::now();
      if (now - last_report_ >= kReportInterval) Report(now);
    }
    return got;
  }
  Result<FileStamp> Stamp() override { return file_.Stamp(); }
  Status Close() override { return file_.Close(); }

  // The whole save has been read.
  void Finish() {
    if (watcher_ == nullptr) return;
    if (done_ > total_) total_ = done_;  // it grew since the trial open
    done_ = total_;
    Report(Clock::now());
  }
  bool stopped() const { return stopped_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kReportInterval{100};

  void Report(Clock::time_point now) {
    last_report_ = now;
    if (done_ > total_) total_ = done_;
    watcher_->Progress(done_, total_);
  }

  ReadableFile& file_;
  RunWatcher* watcher_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  Clock::time_point last_report_;
  bool stopped_ = false;
};

// A hash of a file's bytes, the same however they come in pieces: enough to tell a read
// that returned other bytes than the file holds (not meant to withstand anyone), for the
// copied backup's second read (Cleaning::verify_read_ in run.cc).
class ContentHash {
 public:
  void Add(const char* p, std::size_t n) {
    size_ += n;
    if (fill_ > 0) {
      const std::size_t take = std::min(sizeof buf_ - fill_, n);
      std::memcpy(buf_ + fill_, p, take);
      fill_ += take, p += take, n -= take;
      if (fill_ < sizeof buf_) return;
      Mix(buf_);
      fill_ = 0;
    }
    for (; n >= sizeof buf_; p += sizeof buf_, n -= sizeof buf_) Mix(p);
    std::memcpy(buf_, p, n);
    fill_ = n;
  }
  std::uint64_t Value() const {
    std::uint64_t h = h_;
    for (std::size_t i = 0; i < fill_; ++i) h = (h ^ static_cast<unsigned char>(buf_[i])) * kPrime;
    return h ^ size_;
  }

 private:
  static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15u;
  void Mix(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    h_ = (h_ ^ w) * kPrime;
    h_ ^= h_ >> 32;
  }
  std::uint64_t h_ = 0xCBF29CE484222325u, size_ = 0;
  char buf_[8] = {};
  std::size_t fill_ = 0;
};

// The save as the cleaning reads it, hashed on the way.
class HashedFile final : public ReadableFile {
 public:
  HashedFile(ReadableFile& file, ContentHash& hash) : file_(file), hash_(hash) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    Result<std::size_t> got = file_.Read(buf, n);
    if (got.ok()) hash_.Add(buf, got.value());
    return got;
  }
  Result<FileStamp> Stamp() override { return file_.Stamp(); }
  Status Close() override { return file_.Close(); }

 private:
  ReadableFile& file_;
  ContentHash& hash_;
};

// Where a check writes: nowhere.
class DiscardFile final : public WritableFile {
 public:
  Status Append(std::string_view) override { return {}; }
  Status Sync() override { return {}; }
  Status Close() override { return {}; }
};

}  // namespace varnholt::run_files
