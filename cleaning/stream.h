// The cleaning of a save's stream of lines: every line goes out with CR LF, in order, except
// the broken spawn sections, which are left out whole.
//
// A spawn section begins with the header line (compared case-blind, without its CRs as the
// reader gives every line) and ends with its first empty line, or with the end of the save,
// which reads as one. It is broken when its MORE1 line is missing: the scan for it looks at
// no more than kScannedLines lines after the header, and stops at an empty line or a line
// "[". Inside a section nothing is a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "cleaning/lines.h"
#include "cleaning/status.h"

namespace varnholt {

inline constexpr std::string_view kSpawnHeader = "[WORLDITEM I_WORLDGEM_BIT]";
// How many lines after a spawn header are scanned for MORE1.
inline constexpr int kScannedLines = 20;

// The most the cleaner holds of one spawn section at once, in MiB: its header and the lines
// scanned after it, which it writes back or drops whole (every other line, and the lines of
// a long section after those, go through a buffer at a time, however long). Past it the
// cleaning fails as a failed read does: a save's line may be as long as its disk is large,
// and nothing else would stop it from growing until the allocation fails. Saves have lines
// of bytes to kilobytes, the longest seen of megabytes (the giant-save check has lines of 8
// MiB); 256 MiB is far above those, and yet, with the strings' storage grown by doubling,
// the held lines take at most about twice that, which any machine that runs the server
// has. The bound is for the whole section, not for a line: with 21 lines each under a
// bound for one, the cleaner would hold 21 times as much.
inline constexpr std::uint32_t kHeldSectionMiB = 256;

// Where the cleaner reports a broken section it left out.
class DropSink {
 public:
  virtual ~DropSink() = default;
  // header_line: the section's header's line number in the save, from 1. Called in the
  // save's order, and never in the middle of a buffer's cleaning: the drops found there are
  // held until it is done (one by one, between the pass's blocks, a caller's logging would
  // find its code and data pushed out of the caches by the streaming save).
  virtual void Dropped(std::int64_t header_line) = 0;
};

struct StreamOptions {
  std::uint32_t held_section_mib = kHeldSectionMiB;
  // How many threads clean a save's chunks (CleanSave, stream_chunks.h): 0 decides by the
  // CPUs free to the process, unless the environment's VARNHOLT_THREADS says; 1 is the one
  // cleaner of CleanStream, on the caller's thread.
  int threads = 0;
  // The bytes a chunk is read to before it is cut; 0 for the default (tests make it small,
  // so that small saves are cut into many), or the environment's VARNHOLT_CHUNK.
  std::size_t chunk_bytes = 0;
};

// How a cleaning ended: both ok once the save has been read to its end, else the side that
// failed, where the cleaning stopped.
struct StreamEnd {
  Status read;   // a failed read; or kTooLarge, a spawn section held past the bound
  Status write;  // a failed write
};

// Cleans every line of in, from where it stands to its end, into out, telling drops of each
// section left out. An empty save reads as one empty line. out is not flushed: that is for
// its owner. Memory run short throws std::bad_alloc, as the standard library's allocations
// do; what the cleaner held is freed by then.
StreamEnd CleanStream(LineReader& in, LineWriter& out, DropSink& drops,
                      const StreamOptions& options = {});

class StreamCleaner;

// CleanStream's cleaner, kept for one stream after another: what it holds (the scan's
// blocks, a section's lines) is allocated once, not once a stream.
class ReusedCleaner {
 public:
  explicit ReusedCleaner(const StreamOptions& options);
  ~ReusedCleaner();
  ReusedCleaner(const ReusedCleaner&) = delete;
  ReusedCleaner& operator=(const ReusedCleaner&) = delete;
  // As CleanStream.
  StreamEnd Clean(LineReader& in, LineWriter& out, DropSink& drops);

 private:
  std::unique_ptr<StreamCleaner> cleaner_;
};

}  // namespace varnholt
