// The scan in plain C++, for every CPU: eight 64-bit words a block, each byte's test done on
// all eight bytes of a word at once. It is what a CPU without a wider kernel here runs, and
// the reference the wider kernels are tested against (scan_test.cc).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

#define VARNHOLT_SCAN_TARGET

struct Simd {
  // A compare leaves 0x80 in each byte that agrees and 0 elsewhere; Load's and Splat's bytes
  // are whole bytes. And and Or hold for both.
  struct Bytes {
    std::uint64_t word[8];
  };
  static constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  static constexpr std::uint64_t kOnes = 0x0101010101010101ull;

  static Bytes Load(const char* p) {
    Bytes b;
    std::memcpy(b.word, p, sizeof b.word);
    if constexpr (std::endian::native == std::endian::big) {
      for (std::uint64_t& w : b.word) w = Swapped(w);
    }
    return b;
  }
  static Bytes Splat(char c) {
    const std::uint64_t w = kOnes * static_cast<unsigned char>(c);
    return {{w, w, w, w, w, w, w, w}};
  }
  static Bytes Eq(const Bytes& a, const Bytes& b) {
    Bytes r;
    for (int i = 0; i < 8; ++i) {
      // A byte of x is zero where the bytes agree. Adding 0x7F to its low seven bits sets its
      // top bit unless they are all zero, and never carries into the next byte, so the top
      // bit left clear of that or x is exactly a zero byte's.
      const std::uint64_t x = a.word[i] ^ b.word[i];
      r.word[i] = ~(((x & kLow7) + kLow7) | x | kLow7);
    }
    return r;
  }
  static Bytes And(const Bytes& a, const Bytes& b) {
    Bytes r;
    for (int i = 0; i < 8; ++i) r.word[i] = a.word[i] & b.word[i];
    return r;
  }
  static Bytes Or(const Bytes& a, const Bytes& b) {
    Bytes r;
    for (int i = 0; i < 8; ++i) r.word[i] = a.word[i] | b.word[i];
    return r;
  }
  static std::uint64_t Bits(const Bytes& b) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= std::uint64_t{TopBits(b.word[i])} << (8 * i);
    return m;
  }
  static int Count(std::uint64_t m) { return CountBits(m); }

  // The top bit of each byte of w, byte k's in bit k: each top bit moved down to its byte's
  // bit 0, the multiply adds byte k's bit shifted to bit 56 + k (the other shifted copies land
  // below bit 56 or beyond bit 63, and no two on one bit, so nothing carries).
  static std::uint8_t TopBits(std::uint64_t w) {
    return static_cast<std::uint8_t>((((w >> 7) & kOnes) * 0x0102040810204080ull) >> 56);
  }
  static std::uint64_t Swapped(std::uint64_t w) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = (r << 8) | ((w >> (8 * i)) & 0xFF);
    return r;
  }
};

#include "cleaning/scan/kernel.h"

bool Always() { return true; }

}  // namespace

namespace scan_kernel {
extern const ScanKernel portable = {"portable", Always, ScanBlocks<Simd>};
}  // namespace scan_kernel

}  // namespace varnholt
