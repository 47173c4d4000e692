/*
 * Stores the log as blocks of bytes plus the offset where each line starts in the text as joined
 * by CR LF. The line ends are counted in the offsets but not stored, so Line takes them out of its
 * sums and Text puts them back. Lines with a file's name have their real characters in wide_,
 * which Wide and Text look up before they turn to the bytes.
 */
#include "ui/win32/log_lines.h"

#include <algorithm>

#include "cleaning/cp1251.h"
#include "cleaning/log_name.h"
#include "cleaning/utf16_win32.h"

namespace varnholt::win32 {
namespace {

constexpr std::size_t kLineEnd = 2;  // CR LF

void AppendUtf16(std::string_view bytes, std::wstring& out) {
  for (const char c : bytes) out.push_back(static_cast<wchar_t>(CodePointFromCp1251(c)));
}

}  // namespace

void LogLines::Append(std::string_view line) {
  std::string stand_in;
  if (HasLogName(line)) {
    // The name as the file system spells it, escaped where it is no text.
    wide_.emplace_back(count(), Utf8ToUtf16(ShownLogLine(line)));
    stand_in.assign(wide_.back().second.size(), ' ');
    line = stand_in;
  }
  // A line is never split: one that doesn't fit opens a new block, and one longer than kBlockBytes
  // gets a block of its own size. As the room is reserved up front, appending never moves the
  // bytes already there.
  if (blocks_.empty() || blocks_.back().bytes.size() + line.size() > kBlockBytes) {
    Block block{count(), {}};
    block.bytes.reserve(std::max(kBlockBytes, line.size()));
    blocks_.push_back(std::move(block));
  }
  blocks_.back().bytes.append(line);
  // The CR LF is counted only once a next line comes, so the last line has none: "ab" and "cde"
  // start at 0 and 4, and the length is 7.
  if (!starts_.empty()) length_ += kLineEnd;
  starts_.push_back(length_);
  length_ += line.size();
}

void LogLines::Clear() {
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<Block>().swap(blocks_);
  std::vector<std::size_t>().swap(starts_);
  std::vector<std::pair<std::size_t, std::wstring>>().swap(wide_);
  length_ = 0;
}

std::string_view LogLines::Line(std::size_t i) const {
  // The block that holds line i: the last one starting at or before it.
  const auto block = std::prev(
      std::upper_bound(blocks_.begin(), blocks_.end(), i,
                       [](std::size_t line, const Block& b) { return line < b.first_line; }));
  const std::size_t first = block->first_line;
  // For "cde" after "ab" in one block this is 4 - 0 - 2 * 1 = 2, its place in "abcde".
  const std::size_t at = starts_[i] - starts_[first] - kLineEnd * (i - first);
  const std::size_t end = i + 1 < count() ? starts_[i + 1] - kLineEnd : length_;
  return std::string_view(block->bytes).substr(at, end - starts_[i]);
}

const std::wstring* LogLines::Named(std::size_t i) const {
  // Append adds line numbers in rising order, so a binary search works.
  const auto named = std::lower_bound(wide_.begin(), wide_.end(), i,
                                      [](const std::pair<std::size_t, std::wstring>& w,
                                         std::size_t line) { return w.first < line; });
  return named != wide_.end() && named->first == i ? &named->second : nullptr;
}

std::wstring LogLines::Wide(std::size_t i) const {
  if (const std::wstring* named = Named(i)) return *named;
  std::wstring out;
  AppendUtf16(Line(i), out);
  return out;
}

std::size_t LogLines::LineAt(std::size_t offset) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                  starts_.begin()) -
         1;
}

std::wstring LogLines::Text(std::size_t from, std::size_t to) const {
  std::wstring out;
  to = std::min(to, length_);
  // Also covers an empty log, for which LineAt has no answer.
  if (from >= to) return out;
  out.reserve(to - from);
  for (std::size_t i = LineAt(from); i < count() && starts_[i] < to; ++i) {
    const std::string_view line = Line(i);
    const std::size_t start = starts_[i];
    // Of "ab", "cde" the range [1, 5) takes "b", the CR LF and "c"; a range from 3 begins with the
    // LF alone.
    const std::size_t begin = from > start ? from - start : 0;
    const std::size_t end = std::min(line.size(), to - start);
    if (begin < end) {
      if (const std::wstring* named = Named(i)) {
        out.append(*named, begin, end - begin);
      } else {
        AppendUtf16(line.substr(begin, end - begin), out);
      }
    }
    if (i + 1 == count()) break;
    // The line end, or the part of it that the range takes.
    const std::size_t line_end = start + line.size();
    const std::size_t end_begin = std::max(from, line_end);
    const std::size_t end_end = std::min(to, line_end + kLineEnd);
    if (end_begin < end_end) out.append(L"\r\n" + (end_begin - line_end), end_end - end_begin);
  }
  return out;
}

}  // namespace varnholt::win32
