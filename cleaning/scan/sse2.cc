// The scan with SSE2, which every x86-64 CPU has: four registers of 16 bytes a block.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

#define VARNHOLT_SCAN_TARGET

struct Simd {
  struct Bytes {
    __m128i part[4];
  };
  static Bytes Load(const char* p) {
    Bytes b;
    for (int i = 0; i < 4; ++i) {
      b.part[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
    return b;
  }
  static Bytes Splat(char c) {
    const __m128i v = _mm_set1_epi8(c);
    return {{v, v, v, v}};
  }
  static Bytes Eq(const Bytes& a, const Bytes& b) {
    Bytes r;
    for (int i = 0; i < 4; ++i) r.part[i] = _mm_cmpeq_epi8(a.part[i], b.part[i]);
    return r;
  }
  static Bytes And(const Bytes& a, const Bytes& b) {
    Bytes r;
    for (int i = 0; i < 4; ++i) r.part[i] = _mm_and_si128(a.part[i], b.part[i]);
    return r;
  }
  static Bytes Or(const Bytes& a, const Bytes& b) {
    Bytes r;
    for (int i = 0; i < 4; ++i) r.part[i] = _mm_or_si128(a.part[i], b.part[i]);
    return r;
  }
  static std::uint64_t Bits(const Bytes& b) {
    std::uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
      m |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(b.part[i]))} << (16 * i);
    }
    return m;
  }
  static int Count(std::uint64_t m) { return CountBits(m); }
};

#include "cleaning/scan/kernel.h"

bool Always() { return true; }

}  // namespace

namespace scan_kernel {
extern const ScanKernel sse2 = {"sse2", Always, ScanBlocks<Simd>};
}  // namespace scan_kernel

}  // namespace varnholt
