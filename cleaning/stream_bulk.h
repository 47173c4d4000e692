// The stream cleaner's bulk pass: the rules of stream.h applied to a whole buffer of lines
// at once, found with the block scan. Used by CleanStream (and, to test and time it alone,
// by its tests, the fuzz targets and the engine bench); everything it cannot judge in place
// it leaves to CleanStream's line-by-line path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cleaning/lines.h"
#include "cleaning/scan/scan.h"
#include "cleaning/status.h"
#include "cleaning/stream.h"

namespace varnholt {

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
                     LineWriter& out, DropSink& drops);

// The line, without its CRs, is a spawn section's header. Here, beside the bulk pass, which
// asks it of every line of the header's length that begins with "[": the compiler builds
// the compare into the pass. The line-by-line path asks it too.
bool IsSpawnHeader(std::string_view line);

}  // namespace varnholt
