// The scan in plain C++, for every CPU: a block is eight 64-bit words, and each byte test is
// made on the eight bytes of a word at once. It is what a CPU without a wider kernel here
// runs, and the reference the wider kernels are tested against (scan_test.cc).
//
// It shares the judging of a block's masks with the others (kernel.h) but finds them its own
// way: it compares each block's bytes once, and the tests of bytes further on (the CR LF
// after length bytes, the CR after a lone lead, the "=" of "MORE1=") shift those masks down,
// the next block's bits coming in at the top. Without wide registers, the shifted loads and
// their compares that the other kernels make would cost more than the shifts.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

#define VARNHOLT_SCAN_TARGET

#include "cleaning/scan/kernel.h"

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

std::uint64_t Splat(char c) { return kOnes * static_cast<unsigned char>(c); }

// 0x80 in each byte of x that is zero, else 0: adding 0x7F to a byte's low seven bits sets its
// top bit unless they are all zero, and never carries into the next byte, so the top bit
// left clear of that, or of x, is exactly a zero byte's.
std::uint64_t ZeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// The top bit of each byte of w, byte k's in bit k: each moved down to its byte's bit 0, the
// multiply adds byte k's bit shifted to bit 56 + k (the other shifted copies land below bit 56
// or beyond bit 63, and no two on one bit, so nothing carries).
std::uint64_t TopBits(std::uint64_t w) {
  return (((w >> 7) & kOnes) * 0x0102040810204080ull) >> 56;
}

// The word of bytes at p, byte k in bits 8k to 8k + 7.
std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = (r << 8) | ((w >> (8 * i)) & 0xFF);
    w = r;
  }
  return w;
}

// Where a block's bytes are the ones a scan looks for, bit i for byte i.
struct Masks {
  std::uint64_t lf = 0, cr = 0, lead = 0, eq = 0, em = 0;
};

struct Wanted {
  std::uint64_t lf, cr, lead, eq, em, fold;
};

Masks Of(const char* q, const Wanted& w) {
  Masks m;
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t v = Word(q + 8 * i);
    const int at = 8 * i;
    m.lf |= TopBits(ZeroBytes(v ^ w.lf)) << at;
    m.cr |= TopBits(ZeroBytes(v ^ w.cr)) << at;
    m.lead |= TopBits(ZeroBytes(v ^ w.lead)) << at;
    m.eq |= TopBits(ZeroBytes(v ^ w.eq)) << at;
    m.em |= TopBits(ZeroBytes((v | w.fold) ^ w.em)) << at;
  }
  return m;
}

// Bit i: bit i + by of the block's mask a, whose next block's mask is b (1 <= by <= 63).
std::uint64_t Ahead(std::uint64_t a, std::uint64_t b, unsigned by) {
  return (a >> by) | (b << (64 - by));
}

void ScanPortable(const char* p, std::size_t blocks, bool last, char lead, unsigned length,
                  ScanCarry& c, ScanBlock* out) {
  const Wanted w{Splat('\n'), Splat('\r'), Splat(lead), Splat('='), Splat('m'), Splat(0x20)};
  ScanCarry k = c;
  Masks now = Of(p, w);
  for (std::size_t i = 0; i < blocks; ++i) {
    // Beyond the run's last block the run has ended: nothing comes in from there.
    const Masks next = i + 1 < blocks || !last ? Of(p + (i + 1) * 64, w) : Masks{};
    const std::uint64_t head =
        now.lead & Ahead(now.cr, next.cr, length) & Ahead(now.lf, next.lf, length + 1);
    const std::uint64_t alone = now.lead & Ahead(now.cr, next.cr, 1);
    const std::uint64_t more = now.em & Ahead(now.eq, next.eq, 5);
    const Found f{now.lf, now.cr, head, now.cr | alone | more};
    out[i] = Judge(f, k, CountBits(now.lf));
    now = next;
  }
  c = k;
}

bool Always() { return true; }

}  // namespace

namespace scan_kernel {
extern const ScanKernel portable = {"portable", Always, ScanPortable};
}  // namespace scan_kernel

}  // namespace varnholt
