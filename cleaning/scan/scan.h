// The block scan: what the stream cleaner's bulk pass needs to know of a run of a save's
// bytes, found 64 bytes at a time.
//
// Most lines of a save already end in CR LF and hold no other CR; they go out as they came
// in. The scan finds the few places that need more than that, and the lines the spawn rules
// look at, so that the pass between them is a plain copy.
//
// Each way of scanning is a kernel, a file of this folder named for it (portable.cc in plain
// C++; sse2.cc and avx2.cc for x86-64; neon.cc for 64-bit ARM), all built from the one kernel
// they share (kernel.h).
// The build's list of them (VARNHOLT_SCAN_KERNELS in CMakeLists.txt) is what dispatch.cc
// picks from and what the tests run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace varnholt {

// What a scan of whole blocks of 64 bytes finds, bit i standing for the block's byte i.
struct ScanBlock {
  std::uint64_t lf = 0;      // the LFs
  std::uint64_t events = 0;  // a line that may be the one looked for (it begins with the
                             // lead byte and has its CR LF right after length bytes), an LF
                             // after anything but a CR, or the byte after a CR that is not
                             // before an LF: where the CR LF pattern breaks
  std::uint64_t marks = 0;   // lines that a section's scan looks at: those beginning with a
                             // CR (the empty line ends a section), "[" alone, or "MORE1="
                             // (only its "M" and "=" tested: they are few enough to check)
  std::uint64_t lines = 0;   // LFs in the blocks before this one
};

// The bits set in a block's mask; std::popcount would call into the runtime on baseline
// x86-64.
inline int CountBits(std::uint64_t m) {
  m = m - ((m >> 1) & 0x5555555555555555ull);
  m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((m * 0x0101010101010101ull) >> 56);
}

// What a scan carries from one block to the next.
struct ScanCarry {
  std::uint64_t cr = 0;     // the last byte before was a CR
  std::uint64_t lf = 1;     // the last byte before was an LF: a line begins (so do the bytes)
  std::uint64_t lines = 0;  // LFs before
};

// One way of scanning, for one instruction set.
struct ScanKernel {
  const char* name;  // what VARNHOLT_SCAN calls it: "portable", "sse2", "avx2", "neon"
  // Whether this CPU (and its OS) runs the kernel's instructions.
  bool (*supported)();
  // Scans blocks blocks of 64 bytes at p into out, carrying c from the block before and on
  // to the next. Unless last says they are the run's last blocks, the 64 bytes after them
  // are read too (their bytes begin the next blocks); otherwise at least 63 bytes beyond the
  // run's end are readable, their values no matter. lead and length: as LineScan::Reset.
  void (*scan)(const char* p, std::size_t blocks, bool last, char lead, unsigned length,
               ScanCarry& c, ScanBlock* out);
};

// Every kernel this build has, the widest first; the last, the portable one, runs on any CPU.
std::span<const ScanKernel* const> ScanKernels();

// What VARNHOLT_SCAN = asked picks of kernels (widest first): the kernel of that name if
// this CPU runs it; with asked null or empty, the first that it runs. Otherwise no kernel,
// and refusal says why.
struct ScanPick {
  const ScanKernel* kernel = nullptr;
  std::string refusal;
};
ScanPick PickScanKernel(const char* asked,
                        std::span<const ScanKernel* const> kernels = ScanKernels());

// The kernel every LineScan runs unless told otherwise: the one ForceScanKernel gave, else
// the pick for the environment's VARNHOLT_SCAN, made at the first call. A name the pick does
// not know, or a kernel this CPU lacks, is refused loudly: the refusal on stderr, and the
// program aborts, rather than measure or test another path than the one asked for.
const ScanKernel& ActiveScanKernel();
// For tests and fuzz targets: makes kernel (which this CPU must run) the active one; null
// goes back to the pick.
void ForceScanKernel(const ScanKernel* kernel);

// The blocks of a run of bytes that begins a line, scanned as far as they are asked for:
// usually the whole run in one sweep, but a caller that stops early pays for little more
// than it looked at.
class LineScan {
 public:
  explicit LineScan(const ScanKernel& kernel = ActiveScanKernel()) : kernel_(kernel) {}

  // bytes must stay valid while the scan is used, and at least 63 bytes beyond its end must
  // be readable (their values do not matter: callers never look past the end). length:
  // 1 to 62.
  void Reset(std::string_view bytes, char lead, unsigned length);
  const ScanBlock& Block(std::size_t index) {
    if (index >= scanned_) Extend(index);
    return blocks_[index];
  }
  // Scans at least through block index; the blocks before the returned index (at most
  // block_count()) can then be read from blocks() directly.
  std::size_t Ready(std::size_t index) {
    if (index >= scanned_) Extend(index);
    return scanned_;
  }
  const ScanBlock* blocks() const { return blocks_.get(); }
  std::size_t block_count() const { return (size_ + 63) / 64; }
  const ScanKernel& kernel() const { return kernel_; }

 private:
  void Extend(std::size_t index);

  const ScanKernel& kernel_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  char lead_ = 0;
  unsigned length_ = 1;
  std::size_t scanned_ = 0;
  ScanCarry carry_;
  std::unique_ptr<ScanBlock[]> blocks_;
  std::size_t capacity_ = 0;
};

}  // namespace varnholt
