// The scan with AVX2 (and POPCNT): two registers of 32 bytes a block. Only this file's
// functions are built for those instructions, and only a CPU that has them calls them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

#define VARNHOLT_SCAN_TARGET __attribute__((target("avx2,popcnt")))

struct Simd {
  struct Bytes {
    __m256i lo, hi;
  };
  VARNHOLT_SCAN_TARGET static Bytes Load(const char* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  }
  VARNHOLT_SCAN_TARGET static Bytes Splat(char c) {
    const __m256i v = _mm256_set1_epi8(c);
    return {v, v};
  }
  VARNHOLT_SCAN_TARGET static Bytes Eq(const Bytes& a, const Bytes& b) {
    return {_mm256_cmpeq_epi8(a.lo, b.lo), _mm256_cmpeq_epi8(a.hi, b.hi)};
  }
  VARNHOLT_SCAN_TARGET static Bytes And(const Bytes& a, const Bytes& b) {
    return {_mm256_and_si256(a.lo, b.lo), _mm256_and_si256(a.hi, b.hi)};
  }
  VARNHOLT_SCAN_TARGET static Bytes Or(const Bytes& a, const Bytes& b) {
    return {_mm256_or_si256(a.lo, b.lo), _mm256_or_si256(a.hi, b.hi)};
  }
  VARNHOLT_SCAN_TARGET static std::uint64_t Bits(const Bytes& b) {
    const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(b.lo));
    const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(b.hi));
    return (std::uint64_t{hi} << 32) | lo;
  }
  VARNHOLT_SCAN_TARGET static int Count(std::uint64_t m) {
    return static_cast<int>(_mm_popcnt_u64(m));
  }
};

#include "cleaning/scan/kernel.h"

bool CpuHasAvx2() {
  // GCC's and clang's test includes the OS's consent to the wide registers (XGETBV).
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

namespace scan_kernel {
extern const ScanKernel avx2 = {"avx2", CpuHasAvx2, ScanBlocks<Simd>};
}  // namespace scan_kernel

}  // namespace varnholt
