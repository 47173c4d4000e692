// The log's lines as the program wrote them: Windows-1251 bytes, one byte a character, in
// blocks that never move once written. A line with a file's name in it (log_name.h), of which
// a run writes a few, is kept in UTF-16 beside them, its place in the blocks held by as many
// bytes as it has characters. A run may log millions of lines; each costs its own
// bytes and one offset here, where a text control would hold it twice over in UTF-16 and lay
// out every line besides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnholt::win32 {

// The whole text is the lines joined by CR LF, as a multi-line edit holds them: offsets count
// its characters, so that a selection reads the same in either.
class LogLines {
 public:
  // Adds a last line.
  void Append(std::string_view line);
  // Forgets every line and gives their memory back.
  void Clear();

  std::size_t count() const { return starts_.size(); }
  // The characters of the whole text.
  std::size_t length() const { return length_; }
  // Line i, without its line end, as the characters it shows; requires i < count().
  std::wstring Wide(std::size_t i) const;
  // Line i's Windows-1251 bytes, or for a line with a name a stand-in of its length.
  std::string_view Line(std::size_t i) const;
  // The length of line i, in characters.
  std::size_t Size(std::size_t i) const { return Line(i).size(); }
  // Where line i starts in the whole text; requires i < count().
  std::size_t Start(std::size_t i) const { return starts_[i]; }
  // The line that holds offset, the CR LF after a line counting to it: the last line for an
  // offset past the end. Requires count() > 0.
  std::size_t LineAt(std::size_t offset) const;
  // The characters [from, to) of the whole text in UTF-16, clipped to its end.
  std::wstring Text(std::size_t from, std::size_t to) const;

 private:
  // Line i as kept in UTF-16 where it has a name; null for every other line.
  const std::wstring* Named(std::size_t i) const;

  struct Block {
    std::size_t first_line;
    std::string bytes;  // the block's lines back to back, without line ends
  };
  // Large enough that a million lines take a few dozen blocks, small enough that the last
  // one's unused room is nothing beside them.
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  std::vector<Block> blocks_;
  std::vector<std::size_t> starts_;
  std::size_t length_ = 0;
  // The lines with a name, by their number, in order.
  std::vector<std::pair<std::size_t, std::wstring>> wide_;
};

}  // namespace varnholt::win32
