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
#include <utility>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

#define VARNHOLT_SCAN_TARGET

#include "cleaning/scan/kernel.h"

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

std::uint64_t Splat(char c) { return kOnes * static_cast<unsigned char>(c); }

// The top bit of each byte of w, byte k's in bit k: the multiplier's term 2^(49 - 7k) moves
// byte k's top bit, bit 8k + 7, to bit 56 + k, and every other term's copy of a top bit lands
// below bit 56 or beyond bit 63, no two on one bit, so nothing carries.
std::uint64_t TopBits(std::uint64_t w) { return ((w & kHigh) * 0x0002040810204081ull) >> 56; }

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

// A word's bytes, with their low seven bits apart: each compare below starts from those.
struct Word8 {
  std::uint64_t v, low;
};

// The top bit set in each byte of the word that is not c's, clear in each that is (the low
// seven bits say nothing): adding 0x7F to the low seven bits of byte ^ c sets the top bit
// unless they are all zero, and never carries into the next byte; byte ^ c's own top bit is
// the rest. Only top bits count, so a compare is three or four operations, and one TopBits a
// word's mask.
std::uint64_t Misses(const Word8& w, std::uint64_t c) {
  return ((w.low ^ (c & kLow7)) + kLow7) | (w.v ^ c);
}
// The same for a c below 0x80, whose byte ^ c has the byte's own top bit.
std::uint64_t MissesAscii(const Word8& w, std::uint64_t c) { return ((w.low ^ c) + kLow7) | w.v; }

// Where a block's bytes are the ones a scan looks for, bit i for byte i.
struct Masks {
  std::uint64_t lf = 0, cr = 0, lead = 0, eq = 0, em = 0;
};

// Adds the misses of the block's word i to miss, at bits 8i to 8i + 7.
template <int i>
void AddWord(Masks& miss, const char* q, std::uint64_t lead) {
  const std::uint64_t v = Word(q + 8 * i);
  const Word8 w{v, v & kLow7};
  miss.lf |= TopBits(MissesAscii(w, kOnes * '\n')) << (8 * i);
  miss.cr |= TopBits(MissesAscii(w, kOnes * '\r')) << (8 * i);
  miss.lead |= TopBits(Misses(w, lead)) << (8 * i);
  miss.eq |= TopBits(MissesAscii(w, kOnes * '=')) << (8 * i);
  // "m" or "M": the case bit set in the byte first.
  miss.em |= TopBits(MissesAscii(Word8{v, w.low | (kOnes * 0x20)}, kOnes * 'm')) << (8 * i);
}

// Where a block's bytes are not those, word by word, the eight written out rather than a
// loop: GCC at -O2 keeps a loop of eight, with its shifts by 8i (the engine alone then took
// 0.61 s per GiB against 0.57). One complement a mask turns the misses round.
template <int... i>
Masks Of(const char* q, std::uint64_t lead, std::integer_sequence<int, i...>) {
  Masks miss;
  (AddWord<i>(miss, q, lead), ...);
  return {~miss.lf, ~miss.cr, ~miss.lead, ~miss.eq, ~miss.em};
}
Masks Of(const char* q, std::uint64_t lead) {
  return Of(q, lead, std::make_integer_sequence<int, 8>{});
}

// Bit i: bit i + by of the block's mask a, whose next block's mask is b (1 <= by <= 63).
std::uint64_t Ahead(std::uint64_t a, std::uint64_t b, unsigned by) {
  return (a >> by) | (b << (64 - by));
}

void ScanPortable(const char* p, std::size_t blocks, bool last, char lead, unsigned length,
                  ScanCarry& c, ScanBlock* out) {
  const std::uint64_t ld = Splat(lead);
  ScanCarry k = c;
  Masks now = Of(p, ld);
  for (std::size_t i = 0; i < blocks; ++i) {
    // Beyond the run's last block the run has ended: nothing comes in from there.
    const Masks next = i + 1 < blocks || !last ? Of(p + (i + 1) * 64, ld) : Masks{};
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
