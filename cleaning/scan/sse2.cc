// The scan with SSE2, which every x86-64 CPU has: four registers of 16 bytes a block.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

#define VARNHOLT_SCAN_TARGET

struct Lanes {
  using Reg = __m128i;
  static Reg Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Reg Splat(char c) { return _mm_set1_epi8(c); }
  static Reg Eq(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
  static Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
  static std::uint64_t Bits(Reg a, Reg b, Reg c, Reg d) {
    const auto lo = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                    static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16;
    const auto hi = static_cast<std::uint32_t>(_mm_movemask_epi8(c)) |
                    static_cast<std::uint32_t>(_mm_movemask_epi8(d)) << 16;
    return (std::uint64_t{hi} << 32) | lo;
  }
  static int Count(std::uint64_t m) { return CountBits(m); }
};

#include "cleaning/scan/lanes16.h"
// Only now: its scan is over the Simd that lanes16.h makes of Lanes.
#include "cleaning/scan/kernel.h"

bool Always() { return true; }

}  // namespace

namespace scan_kernel {
extern const ScanKernel sse2 = {"sse2", Always, ScanBlocks<Simd>};
}  // namespace scan_kernel

}  // namespace varnholt
