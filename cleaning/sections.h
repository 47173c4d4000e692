// The spawn-section rules, and the bulk pass that applies them to whole buffers of lines.
//
// A spawn section begins with the header line (compared case-blind) and ends with its first
// empty line. It is broken when its MORE1 line is missing: the scan for it looks at no more
// than kScannedLines lines after the header, and stops at an empty line or a line "[".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cleaning/lines.h"
#include "cleaning/scan.h"
#include "cleaning/status.h"

namespace varnholt {

inline constexpr std::string_view kSpawnHeader = "[WORLDITEM I_WORLDGEM_BIT]";
// How many lines after a spawn header are scanned for MORE1.
inline constexpr int kScannedLines = 20;

bool IsSpawnHeader(std::string_view line);

// Where the bulk pass reports a broken section it left out.
class DropReport {
 public:
  virtual ~DropReport() = default;
  virtual void Dropped(std::int64_t header_line) = 0;
};

struct BulkStep {
  std::size_t taken = 0;   // bytes of whole lines handled
  std::int64_t lines = 0;  // how many lines they are
  // The pass stopped before a line or spawn section that goes on past the bytes given;
  // otherwise before one that the line-by-line path must take, or at the end of the bytes.
  bool need_more = false;
  Status status;  // a failed write; nothing is handled after it
};

// Cleans from the start of bytes (which begin a line, with at least 63 readable bytes
// behind them) as far as it can: ordinary lines go to out with their CRs put right, spawn
// sections that lie wholly in bytes as CR LF lines go to out or, broken, to drops, which
// hears their header's line number (lines_before lines of the save come before bytes).
// Whatever it stops before is left to the line-by-line path, which treats it the same way,
// only slower.
BulkStep CleanInBulk(std::string_view bytes, std::int64_t lines_before, LineScan& scan,
                     LineWriter& out, DropReport& drops);

}  // namespace varnholt
