#include "cleaning/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnholt {
namespace {

constexpr std::size_t kBlock = 64;

// Where a block holds LFs, CRs and the lead byte: bit i stands for block[i].
struct Masks {
  std::uint64_t lf = 0, cr = 0, lead = 0;
};

Masks BlockMasks(const char* block, char lead) {
  Masks m;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i ld = _mm_set1_epi8(lead);
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const int shift = 16 * part;
    auto bits = [&](__m128i want) {
      return std::uint64_t{
                 static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, want)))}
             << shift;
    };
    m.lf |= bits(lf);
    m.cr |= bits(cr);
    m.lead |= bits(ld);
  }
#else
  for (std::size_t i = 0; i < kBlock; ++i) {
    m.lf |= std::uint64_t{block[i] == '\n'} << i;
    m.cr |= std::uint64_t{block[i] == '\r'} << i;
    m.lead |= std::uint64_t{block[i] == lead} << i;
  }
#endif
  return m;
}

// Bits set; std::popcount would call into the runtime on baseline x86-64.
int Count(std::uint64_t m) {
  m = m - ((m >> 1) & 0x5555555555555555ull);
  m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((m * 0x0101010101010101ull) >> 56);
}

std::string_view WithoutFinalCr(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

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

std::size_t LineReader::ScanCrLfLines(char lead, bool (*stops)(std::string_view line),
                                      std::int64_t& count) const {
  const char* base = buffer_.get();
  std::size_t line_start = pos_;
  std::int64_t lines = 0;
  // A block at a time. In a run of CR LF lines every CR is followed by an LF and every LF
  // follows a CR: the LF mask is the CR mask moved on by one byte, and the first place where
  // they differ ends the run. Only lines that begin with lead are looked at one by one.
  std::uint64_t cr_carry = 0;
  std::uint64_t start_carry = 1;  // the read position begins a line
  for (std::size_t i = pos_; i + kBlock <= end_; i += kBlock) {
    const char* block = base + i;
    const auto [lf, cr, lead_at] = BlockMasks(block, lead);
    const std::uint64_t bad = lf ^ ((cr << 1) | cr_carry);
    std::uint64_t valid = bad == 0 ? ~std::uint64_t{0} : (bad & (0 - bad)) - 1;  // before it
    std::uint64_t leads = lead_at & ((lf << 1) | start_carry) & valid;
    while (leads != 0) {
      const int bit = std::countr_zero(leads);
      leads &= leads - 1;
      const char* line = block + bit;
      // Section headers are short: their LF is mostly in this block's mask already.
      const std::uint64_t later = bit == 63 ? 0 : lf & ~((std::uint64_t{2} << bit) - 1);
      const auto* line_end =
          later != 0
              ? block + std::countr_zero(later)
              : static_cast<const char*>(std::memchr(block + kBlock, '\n', end_ - i - kBlock));
      // A line that goes on past the buffer is not all here yet: the run ends before it.
      if (line_end == nullptr || stops(WithoutFinalCr({line, line_end}))) {
        valid &= (std::uint64_t{1} << bit) - 1;
        break;
      }
    }
    const std::uint64_t taken = lf & valid;
    lines += Count(taken);
    if (taken != 0) line_start = i + static_cast<std::size_t>(64 - std::countl_zero(taken));
    if (valid != ~std::uint64_t{0}) break;
    cr_carry = cr >> 63;
    start_carry = lf >> 63;
  }
  count = lines;
  return line_start;
}

CrLfLines LineReader::TakeCrLfLines(char lead, bool (*stops)(std::string_view line)) {
  CrLfLines taken;
  const std::size_t end = ScanCrLfLines(lead, stops, taken.count);
  taken.bytes = {buffer_.get() + pos_, end - pos_};
  pos_ = end;
  return taken;
}

CrLfLines LineReader::TakeCrLfLinesThroughEmpty() {
  CrLfLines taken;
  // An empty CR LF line is the one line that begins with a CR.
  const std::size_t end = ScanCrLfLines(
      '\r', [](std::string_view) { return true; }, taken.count);
  const char* base = buffer_.get();
  if (end + 1 >= end_ || base[end] != '\r' || base[end + 1] != '\n') return {};
  taken.count += 1;
  taken.bytes = {base + pos_, end + 2 - pos_};
  pos_ = end + 2;
  return taken;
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
  if (bytes.empty()) return {};  // an empty view may carry no pointer at all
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

Status LineWriter::WriteRaw(std::string_view bytes) {
  if (!status_.ok()) return status_;
  // Large runs go straight from the reader's buffer to the file, without a copy.
  if (bytes.size() >= capacity_ / 4) {
    if (Status s = Flush(); !s.ok()) return s;
    status_ = file_.Append(bytes);
    return status_;
  }
  return Put(bytes);
}

Status LineWriter::Flush() {
  if (!status_.ok()) return status_;
  if (used_ == 0) return {};
  status_ = file_.Append({buffer_.get(), used_});
  used_ = 0;
  return status_;
}

}  // namespace varnholt
