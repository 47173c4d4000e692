#include "cleaning/lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace varnholt {
namespace {

// The padding behind the bytes read, so that the scan can read them in whole blocks.
constexpr std::size_t kBlock = 64;
constexpr std::size_t kPage = 4096;

}  // namespace

LineReader::LineReader(ReadableFile& file, std::size_t buffer_size)
    : file_(&file),
      carry_(std::max<std::size_t>(buffer_size / 4, 1)),
      capacity_(std::max<std::size_t>(buffer_size, 1)),
      // Room to put the read area at a page boundary, and the padding behind it (set
      // after every read: nothing is scanned before the first).
      storage_(new char[carry_ + capacity_ + kBlock + kPage]) {
  const auto at = reinterpret_cast<std::uintptr_t>(storage_.get()) + carry_;
  buffer_ = storage_.get() + (kPage - at % kPage) % kPage;
  pos_ = end_ = carry_;
}

LineReader::LineReader(std::string_view bytes, std::size_t buffer_size)
    : file_(nullptr),
      held_end_(bytes.size()),
      carry_(std::max<std::size_t>(buffer_size / 4, 1)),
      capacity_(std::max<std::size_t>(buffer_size, 1)),
      // Only read: the calls that would write into the buffer (a read's padding, ReadMore's
      // move) are a file's.
      buffer_(const_cast<char*>(bytes.data())),
      pos_(0),
      end_(0) {}

bool LineReader::ReadBlock() {
  if (file_ == nullptr) {
    // The next buffer's worth of the bytes held: what a read of the file would have brought.
    if (end_ == held_end_) {
      eof_ = true;
      return false;
    }
    end_ += std::min(capacity_, held_end_ - end_);
    return true;
  }
  Result<std::size_t> got = file_->Read(buffer_ + carry_, capacity_);
  if (!got.ok()) {
    status_ = got.status();
    return false;
  }
  if (got.value() == 0) {
    eof_ = true;
    return false;
  }
  end_ = carry_ + got.value();
  std::memset(buffer_ + end_, 0, kBlock);
  return true;
}

bool LineReader::Fill() {
  if (eof_ || !status_.ok()) return false;
  if (file_ != nullptr) pos_ = end_ = carry_;
  return ReadBlock();
}

bool LineReader::ReadMore() {
  if (eof_ || !status_.ok()) return false;
  const std::size_t kept = end_ - pos_;
  if (kept > carry_) return false;
  if (file_ != nullptr) {
    std::memmove(buffer_ + carry_ - kept, buffer_ + pos_, kept);
    pos_ = carry_ - kept;
    end_ = carry_;
  }
  return ReadBlock();
}

template <typename Take>
Result<bool> LineReader::Walk(Take take) {
  for (;;) {
    if (!status_.ok()) return status_;
    if (pos_ == end_ && !Fill()) {
      if (!status_.ok()) return status_;
      ++lines_taken_;
      return true;  // the end of the file ends the line
    }
    const char* start = buffer_ + pos_;
    const std::size_t avail = end_ - pos_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    const char* stop = lf != nullptr ? lf : start + avail;
    // Mostly one piece: a line's only CR is the one before its LF.
    for (const char* p = start; p < stop;) {
      const char* cr =
          static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
      const char* end = cr != nullptr ? cr : stop;
      if (end > p && !take(std::string_view(p, static_cast<std::size_t>(end - p)))) {
        pos_ = static_cast<std::size_t>(p - buffer_);
        return false;
      }
      p = cr != nullptr ? cr + 1 : stop;
    }
    pos_ = static_cast<std::size_t>(stop - buffer_);
    if (lf != nullptr) {
      ++pos_;
      ++lines_taken_;
      return true;
    }
  }
}

Result<std::string_view> LineReader::ReadLine() {
  assembled_.clear();
  Result<bool> whole = AppendLine(assembled_, assembled_.max_size());
  if (!whole.ok()) return whole.status();
  return std::string_view(assembled_);
}

Result<LineReader::Start> LineReader::ReadStart(std::size_t max) {
  if (!status_.ok()) return status_;
  max = std::min(max, kStartRoom);
  std::size_t n = 0;
  for (;;) {
    if (pos_ == end_ && !Fill()) {
      if (!status_.ok()) return status_;
      break;  // the end of the file ends the line
    }
    const char c = buffer_[pos_];
    if (c == '\n') {
      ++pos_;
      break;
    }
    if (c != '\r') {
      if (n == max) return Start{{start_, n}, false};
      start_[n++] = c;
    }
    ++pos_;
  }
  ++lines_taken_;
  return Start{{start_, n}, true};
}

LineCopy LineReader::CopyLine(LineWriter* out) {
  LineCopy copy;
  Result<bool> whole = Walk([&](std::string_view piece) {
    copy.size += piece.size();
    if (out != nullptr) copy.write = out->WriteRaw(piece);
    return copy.write.ok();
  });
  if (!whole.ok()) {
    copy.read = whole.status();
  } else if (whole.value() && out != nullptr) {
    copy.write = out->WriteRaw("\r\n");
  }
  return copy;
}

Result<bool> LineReader::AppendLine(std::string& out, std::size_t max) {
  std::size_t room = max;
  const std::size_t most = out.size() + std::min(max, out.max_size() - out.size());
  return Walk([&](std::string_view piece) {
    if (piece.size() > room) return false;
    // Grown by doubling, but not past what the line may take: the storage of a line near
    // the bound would otherwise come to twice it.
    const std::size_t need = out.size() + piece.size();
    if (need > out.capacity()) out.reserve(std::min(std::max(2 * out.capacity(), need), most));
    out.append(piece);
    room -= piece.size();
    return true;
  });
}

bool LineReader::AtEnd() {
  if (pos_ < end_) return false;
  if (!Fill()) return status_.ok();
  return false;
}

LineWriter::LineWriter(WritableFile& file, std::size_t buffer_size)
    : queue_(std::in_place, file), capacity_(std::max<std::size_t>(buffer_size, 2)) {
  rotation_ = std::clamp(queue_->InFlight() + 1, 2, kMostBuffers);
  buffers_[0].reset(new char[capacity_]);
}

LineWriter::LineWriter(InMemory memory) : capacity_(std::max<std::size_t>(memory.capacity, 2)) {
  buffers_[0].reset(new char[capacity_]);
}

void LineWriter::Grow(std::size_t need) {
  std::size_t grown = std::max(need, 2 * capacity_);
  std::unique_ptr<char[]> more(new char[grown]);
  std::memcpy(more.get(), buffers_[0].get(), used_);
  buffers_[0] = std::move(more);
  capacity_ = grown;
}

Status LineWriter::Hand() {
  if (!status_.ok() || used_ == 0) return status_;
  status_ = Push({buffers_[active_].get(), used_});
  active_ = (active_ + 1) % rotation_;  // free: handing this buffer waited for its write
  // A small save never needs the second buffer.
  if (!buffers_[active_]) buffers_[active_].reset(new char[capacity_]);
  used_ = 0;
  return status_;
}

Status LineWriter::Put(std::string_view bytes) {
  if (!status_.ok()) return status_;
  if (bytes.empty()) return {};  // an empty view may carry no pointer at all
  if (bytes.size() > capacity_ - used_) {
    if (!queue_) {
      Grow(used_ + bytes.size());
    } else {
      if (Status s = Hand(); !s.ok()) return s;
      if (bytes.size() > capacity_) {
        // The caller's bytes: written before this returns.
        status_ = Push(bytes);
        if (status_.ok()) status_ = queue_->Settle();
        return status_;
      }
    }
  }
  std::memcpy(buffers_[active_].get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Status LineWriter::WriteLine(std::string_view line) {
  if (!status_.ok()) return status_;
  if (Status s = Put(line); !s.ok()) return s;
  return Put("\r\n");
}

Status LineWriter::Flush() {
  if (!queue_) return status_;
  if (Status s = Hand(); !s.ok()) return s;
  status_ = queue_->Settle();
  return status_;
}

Status LineWriter::Lend(std::string_view bytes) {
  if (!queue_) return status_;
  if (Status s = Hand(); !s.ok()) return s;
  if (bytes.empty()) return {};
  status_ = Push(bytes);
  return status_;
}

Status LineWriter::Settle() {
  if (!queue_) return status_;
  if (Status s = queue_->Settle(); !s.ok() && status_.ok()) status_ = s;
  return status_;
}

}  // namespace varnholt
