// File names in log lines. The run's own texts are Windows-1251, but a name is the path's
// own bytes (UTF-8 on Windows, whatever the file system holds on Linux), which the code
// page cannot carry: "世界.scp" came out as "??.scp", and two names could show as one. So a
// name goes inside its line as it is, framed: kNameMark, its length in four bytes (high to
// low), then its bytes. 0x98 is the one byte to which Windows-1251 gives no character, so
// no text of the program holds it (Utf8ToCp1251 never makes it); whoever shows a line takes
// the names out again with ForEachLogPiece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt {

inline constexpr char kNameMark = '\x98';
inline constexpr std::size_t kNameFrame = 5;  // the mark and the length

// name framed for a log line, to be put in a text's slot.
std::string LogName(std::string_view name);

inline bool HasLogName(std::string_view line) {
  return line.find(kNameMark) != std::string_view::npos;
}

// Walks line in order: text(piece) for each run of Windows-1251 text, name(bytes) for each
// name. A frame cut short (which no line of the run's has) ends the walk as text.
template <class Text, class Name>
void ForEachLogPiece(std::string_view line, Text&& text, Name&& name) {
  for (;;) {
    const std::size_t mark = line.find(kNameMark);
    if (mark == std::string_view::npos || line.size() - mark < kNameFrame) break;
    std::uint32_t size = 0;
    for (std::size_t i = 1; i < kNameFrame; ++i) {
      size = size << 8 | static_cast<unsigned char>(line[mark + i]);
    }
    if (line.size() - mark - kNameFrame < size) break;
    if (mark > 0) text(line.substr(0, mark));
    name(line.substr(mark + kNameFrame, size));
    line.remove_prefix(mark + kNameFrame + size);
  }
  if (!line.empty()) text(line);
}

// The line in UTF-8: its text converted, each name as its bytes.
std::string LogLineToUtf8(std::string_view line);
// The line as it is shown: in UTF-8, what is no text of its names escaped (Escaped); the
// run's own texts have nothing to escape.
std::string ShownLogLine(std::string_view line);

}  // namespace varnholt
