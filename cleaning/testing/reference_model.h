// A second, deliberately plain cleaner that the fuzz targets and the tests hold the engine
// to. It shares no code with the engine: lines are split from the whole input at once, sections are
// gathered into vectors, and MORE1 is a prefix test. Slow and simple on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::reference {

// The save's lines: an LF ends a line, every CR vanishes wherever it stands, the bytes after
// the last LF (when there are any) are the last line. An empty input has no lines.
std::vector<std::string> SplitLines(std::string_view bytes);

// The line, upper-cased in its 26 ASCII letters, reads "[WORLDITEM I_WORLDGEM_BIT]".
bool IsSpawnHeader(std::string_view line);

// One spawn section of the input: its header's index and the index of its closing empty
// line, or lines.size() when the input ends first (the read past the end closes it).
struct Span {
  std::size_t header;
  std::size_t close;
};
std::vector<Span> SpawnSpans(const std::vector<std::string>& lines);

struct Cleaned {
  std::string bytes;                  // the cleaned save, CR LF after every line
  std::vector<std::int64_t> dropped;  // 1-based line numbers of the dropped headers
};
Cleaned CleanReference(std::string_view save);

// The whole log of a finished run over a save named base + ".scp", as UTF-8.
std::vector<std::string> SuccessLog(const std::string& base, const Cleaned& cleaned);

}  // namespace varnholt::reference
