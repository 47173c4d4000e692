// The scan with NEON (Advanced SIMD), which every AArch64 CPU has: four registers of 16 bytes
// a block.
#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

#define VARNHOLT_SCAN_TARGET

// Bits reads the mask out of a register's first eight bytes as one 64-bit lane.
static_assert(std::endian::native == std::endian::little, "the NEON scan is for little-endian");

struct Lanes {
  using Reg = uint8x16_t;
  static Reg Load(const char* p) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)); }
  static Reg Splat(char c) { return vdupq_n_u8(static_cast<std::uint8_t>(c)); }
  static Reg Eq(Reg a, Reg b) { return vceqq_u8(a, b); }
  static Reg And(Reg a, Reg b) { return vandq_u8(a, b); }
  static Reg Or(Reg a, Reg b) { return vorrq_u8(a, b); }
  // NEON has no byte mask of a register. Each byte of a compare (0 or 0xFF) is anded down to
  // the one bit it stands for in its byte of the mask, byte k to bit k mod 8; three pairwise
  // additions then sum each run of eight neighbouring bytes into one, and byte j of the
  // result is bits 8j to 8j + 7 of the mask.
  static std::uint64_t Bits(Reg a, Reg b, Reg c, Reg d) {
    // Loaded rather than written as a vector literal, which not every compiler takes.
    static constexpr std::uint8_t kWeight[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
    const Reg weight = vld1q_u8(kWeight);
    const Reg ab = vpaddq_u8(vandq_u8(a, weight), vandq_u8(b, weight));
    const Reg cd = vpaddq_u8(vandq_u8(c, weight), vandq_u8(d, weight));
    const Reg abcd = vpaddq_u8(ab, cd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
  }
  static int Count(std::uint64_t m) { return static_cast<int>(vaddv_u8(vcnt_u8(vcreate_u8(m)))); }
};

#include "cleaning/scan/lanes16.h"
// Only now: its scan is over the Simd that lanes16.h makes of Lanes.
#include "cleaning/scan/kernel.h"

bool Always() { return true; }  // NEON is part of AArch64's baseline

}  // namespace

namespace scan_kernel {
extern const ScanKernel neon = {"neon", Always, ScanBlocks<Simd>};
}  // namespace scan_kernel

}  // namespace varnholt
