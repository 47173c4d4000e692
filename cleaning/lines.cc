#include "cleaning/lines.h"

#include <algorithm>
#include <cstring>

namespace varnholt {

LineReader::LineReader(ReadableFile& file, std::size_t buffer_size)
    : file_(file),
      buffer_(new char[std::max<std::size_t>(buffer_size, 1)]),
      capacity_(std::max<std::size_t>(buffer_size, 1)) {}

bool LineReader::Fill() {
  if (eof_ || !status_.ok()) return false;
  pos_ = end_ = 0;
  Result<std::size_t> got = file_.Read(buffer_.get(), capacity_);
  if (!got.ok()) {
    status_ = got.status();
    return false;
  }
  if (got.value() == 0) {
    eof_ = true;
    return false;
  }
  end_ = got.value();
  return true;
}

std::string_view LineReader::WithoutCr(std::string_view line) {
  const char* cr = static_cast<const char*>(std::memchr(line.data(), '\r', line.size()));
  if (cr == nullptr) return line;
  // The common case, a CR LF line end: the only CR is the last byte.
  if (cr == line.data() + line.size() - 1) return line.substr(0, line.size() - 1);
  if (line.data() != assembled_.data()) assembled_.assign(line);
  std::erase(assembled_, '\r');
  return assembled_;
}

Result<std::string_view> LineReader::ReadLine() {
  if (!status_.ok()) return status_;
  bool spans = false;  // part of the line is already in assembled_
  for (;;) {
    if (pos_ == end_ && !Fill()) {
      if (!status_.ok()) return status_;
      break;  // end of file: what was taken so far is the line
    }
    const char* start = buffer_.get() + pos_;
    const std::size_t avail = end_ - pos_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    if (lf != nullptr) {
      const auto len = static_cast<std::size_t>(lf - start);
      pos_ += len + 1;
      if (!spans) return WithoutCr({start, len});
      assembled_.append(start, len);
      break;
    }
    if (!spans) assembled_.clear();
    assembled_.append(start, avail);
    spans = true;
    pos_ = end_;
  }
  if (!spans) return std::string_view{};
  return WithoutCr(assembled_);
}

bool LineReader::AtEnd() {
  if (pos_ < end_) return false;
  if (!Fill()) return status_.ok();
  return false;
}

LineWriter::LineWriter(WritableFile& file, std::size_t buffer_size)
    : file_(file),
      buffer_(new char[std::max<std::size_t>(buffer_size, 2)]),
      capacity_(std::max<std::size_t>(buffer_size, 2)) {}

Status LineWriter::Put(std::string_view bytes) {
  if (bytes.size() > capacity_ - used_) {
    status_ = Flush();
    if (!status_.ok()) return status_;
    if (bytes.size() > capacity_) {
      status_ = file_.Append(bytes);
      return status_;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Status LineWriter::WriteLine(std::string_view line) {
  if (!status_.ok()) return status_;
  if (Status s = Put(line); !s.ok()) return s;
  return Put("\r\n");
}

Status LineWriter::Flush() {
  if (!status_.ok()) return status_;
  if (used_ == 0) return {};
  status_ = file_.Append({buffer_.get(), used_});
  used_ = 0;
  return status_;
}

}  // namespace varnholt
