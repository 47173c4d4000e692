#include "cleaning/scan/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cleaning/scan/tests/scan_paths.h"

namespace varnholt {
namespace {

class ScanPaths : public testing::ScanPaths {};
INSTANTIATE_TEST_SUITE_P(Kernels, ScanPaths, testing::KernelsOfTheScan(), testing::ScanName);

// Behind the run, bytes that would make findings if the scan took them for the run's.
std::string Padded(const std::string& run) {
  std::string bytes = run;
  for (int i = 0; i < 32; ++i) bytes += "\r[";
  return bytes;
}

std::uint64_t Valid(std::size_t n, std::size_t block) {
  const std::size_t valid = std::min<std::size_t>(64, n - block * 64);
  return valid == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << valid) - 1;
}

using Positions = std::vector<std::size_t>;

Positions Bits(const std::vector<std::uint64_t>& masks) {
  Positions out;
  for (std::size_t b = 0; b < masks.size(); ++b) {
    for (std::size_t k = 0; k < 64; ++k) {
      if ((masks[b] >> k) & 1) out.push_back(b * 64 + k);
    }
  }
  return out;
}

std::string X(std::size_t n) { return std::string(n, 'x'); }

struct BlockRow {
  const char* name;
  std::string run;
  Positions events;
  Positions marks;
};

// Findings stated by hand, with the lead "[" and a length of 3 (a head is a line "[ab").
TEST_P(ScanPaths, FindsWhatTheTableSays) {
  const BlockRow rows[] = {
      {"LFs without CRs", "a\nb\n", {1, 3}, {}},
      {"CR LF lines", "ab\r\ncd\r\n", {}, {}},
      {"a lone CR: the byte after it", "a\rb\r\n", {2}, {}},
      {"CR CR LF", "a\r\r\n", {2}, {}},
      {"a CR at a block's end, its LF in the next", X(63) + "\r\n", {}, {}},
      {"a lone CR at a block's end", X(63) + "\ry\r\n", {64}, {}},
      {"an LF first in a block, after no CR", X(64) + "\n", {64}, {}},
      {"a head", "[ab\r\nz\r\n", {0}, {}},
      {"a lead not at a line's start", "x[ab\r\n", {}, {}},
      {"a head of the wrong length", "[abc\r\n", {}, {}},
      {"a head whose CR LF is in the next block", X(60) + "\r\n[ab\r\n", {62}, {}},
      {"a head first in a block", X(62) + "\r\n[ab\r\n", {64}, {}},
      {"a head last in a block, before two more", X(61) + "\r\n[ab\r\n" + X(64), {63}, {}},
      {"an empty line, a lone lead, MORE1=", "\r\n[\r\nMORE1=1\r\nmore1=\r\n", {}, {0, 2, 5, 14}},
      {"only M and = are tested", "Mxxxx=\r\nxMORE1=\r\nMORE1\r\n", {}, {0}},
      {"MORE1= whose = is in the next block", X(61) + "\r\nMORE1=1\r\n", {}, {63}},
      {"a lone lead whose CR is in the next block", X(61) + "\r\n[\r\n", {}, {63}},
      {"an empty line first in a block", X(62) + "\r\n\r\n", {}, {64}},
      {"a lone CR across a step of the lazy scan", X(4095) + "\ry\n", {4096, 4097}, {}},
      {"bytes that are CR, [ and M but for the top bit", "\xcdORE1=\r\n\x8d\n\xdb\r\n", {9}, {}},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = Padded(row.run);
    const std::size_t n = row.run.size();
    LineScan scan(*GetParam());
    scan.Reset({bytes.data(), n}, '[', 3);
    ASSERT_EQ(scan.block_count(), (n + 63) / 64);
    std::vector<std::uint64_t> lf, events, marks;
    std::uint64_t lines = 0;
    for (std::size_t b = 0; b < scan.block_count(); ++b) {
      const ScanBlock& got = scan.Block(b);
      EXPECT_EQ(got.lines, lines) << "block " << b;
      lf.push_back(got.lf & Valid(n, b));
      events.push_back(got.events & Valid(n, b));
      marks.push_back(got.marks & Valid(n, b));
      lines += static_cast<std::uint64_t>(CountBits(lf.back()));
    }
    Positions want_lf;
    for (std::size_t i = 0; i < n; ++i) {
      if (row.run[i] == '\n') want_lf.push_back(i);
    }
    EXPECT_EQ(Bits(lf), want_lf);
    EXPECT_EQ(Bits(events), row.events);
    EXPECT_EQ(Bits(marks), row.marks);
  }
}

std::uint32_t Next(std::uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 16) & 0x7FFF;
}

// What the scan must find, byte by byte, on random runs of save-like pieces, against the
// byte rules spelt out plainly; one scan reused for every run, so that nothing a run leaves
// behind in it counts for the next.
TEST_P(ScanPaths, FindsWhatTheByteRulesSay) {
  static const std::string_view kPieces[] = {"\r\n",        "\r\n",
                                             "\n",          "\r",
                                             "a",           "MORE1=",
                                             "more1=x\r\n", "M",
                                             "=",           "[",
                                             "[\r\n",       "[WORLDITEM I_WORLDGEM_BIT]\r\n",
                                             "\r\n\r\n",    "0123456789abcdefghij"};
  std::uint32_t seed = 7;
  LineScan scan(*GetParam());
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int pieces = static_cast<int>(Next(seed) % 90);
    for (int i = 0; i < pieces; ++i) text += kPieces[Next(seed) % std::size(kPieces)];
    const std::size_t n = text.size();
    const unsigned length = round % 2 ? 26 : 1 + Next(seed) % 8;
    // Zeros behind the run: what a finding about its last bytes says then depends on the
    // run alone.
    text.append(128, '\0');
    auto at = [&](std::size_t i) { return text[i]; };
    auto start = [&](std::size_t i) { return i == 0 || at(i - 1) == '\n'; };
    scan.Reset({text.data(), n}, '[', length);
    std::uint64_t lines = 0;
    for (std::size_t b = 0; b < scan.block_count(); ++b) {
      ScanBlock want;
      want.lines = lines;
      for (std::size_t k = 0; k < 64 && b * 64 + k < n; ++k) {
        const std::size_t i = b * 64 + k;
        const std::uint64_t bit = std::uint64_t{1} << k;
        const bool lf = at(i) == '\n';
        const bool after_cr = i > 0 && at(i - 1) == '\r';
        if (lf) want.lf |= bit, ++lines;
        if (lf != after_cr ||
            (start(i) && at(i) == '[' && at(i + length) == '\r' && at(i + length + 1) == '\n')) {
          want.events |= bit;
        }
        if (start(i) && (at(i) == '\r' || (at(i) == '[' && at(i + 1) == '\r') ||
                         ((at(i) | 0x20) == 'm' && at(i + 5) == '='))) {
          want.marks |= bit;
        }
      }
      const ScanBlock& got = scan.Block(b);
      SCOPED_TRACE(::testing::PrintToString(text.substr(0, n)) + " block " + std::to_string(b));
      EXPECT_EQ(got.lf & Valid(n, b), want.lf);
      EXPECT_EQ(got.events & Valid(n, b), want.events);
      EXPECT_EQ(got.marks & Valid(n, b), want.marks);
      EXPECT_EQ(got.lines, want.lines);
    }
  }
}

// Every kernel finds what the portable one finds, the reference written in plain C++, on runs
// of any bytes (the top bit set too, where a compare of wide registers is signed) weighted
// towards the ones the scan looks for, long enough to cross the lazy scan's steps, read in
// steps of every size.
TEST_P(ScanPaths, FindsWhatThePortableKernelFinds) {
  const ScanKernel* portable = ScanKernels().back();
  ASSERT_STREQ(portable->name, "portable");
  if (GetParam() == portable) GTEST_SKIP() << "the reference itself";
  static const char kLikely[] = "\r\n[=Mm\r\n\xcd\xed\x8d\x0d";
  std::uint32_t seed = 11;
  LineScan scan(*GetParam()), reference(*portable);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = Next(seed) % (round < 50 ? 700 : 9000);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t r = Next(seed);
      text += r % 3 ? kLikely[r % (sizeof kLikely - 1)] : static_cast<char>(r >> 7);
    }
    text.append(64, '\r');  // readable beyond the run; what lies there must not count
    const char lead = round % 2 ? '[' : static_cast<char>(0xcd);
    const unsigned length = 1 + Next(seed) % 62;
    scan.Reset({text.data(), n}, lead, length);
    reference.Reset({text.data(), n}, lead, length);
    const std::size_t step = 1 + Next(seed) % 100;
    for (std::size_t b = 0; b < scan.block_count(); b += step) {
      scan.Ready(b);
      reference.Ready(b);
    }
    for (std::size_t b = 0; b < scan.block_count(); ++b) {
      const ScanBlock& got = scan.Block(b);
      const ScanBlock& want = reference.Block(b);
      SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(b));
      EXPECT_EQ(got.lf & Valid(n, b), want.lf & Valid(n, b));
      EXPECT_EQ(got.events & Valid(n, b), want.events & Valid(n, b));
      EXPECT_EQ(got.marks & Valid(n, b), want.marks & Valid(n, b));
      EXPECT_EQ(got.lines, want.lines);
    }
  }
}

bool Yes() { return true; }
bool No() { return false; }
void NoScan(const char*, std::size_t, bool, char, unsigned, ScanCarry&, ScanBlock*) {}

// The choice VARNHOLT_SCAN makes, over kernels made up for it: one this CPU lacks, ahead of
// two it has.
TEST(ScanChoice, TakesTheWidestUnlessForcedAndRefusesWhatCannotRun) {
  const ScanKernel wide{"wide", No, NoScan}, mid{"mid", Yes, NoScan}, base{"base", Yes, NoScan};
  const ScanKernel* const kernels[] = {&wide, &mid, &base};
  const struct {
    const char* asked;
    const ScanKernel* kernel;
    const char* refusal;
  } rows[] = {
      {nullptr, &mid, ""},
      {"", &mid, ""},
      {"base", &base, ""},
      {"mid", &mid, ""},
      {"wide", nullptr, "VARNHOLT_SCAN=wide: this CPU lacks the instructions of the wide scan"},
      {"Base", nullptr, "VARNHOLT_SCAN=Base: no such scan (the scans: wide, mid, base)"},
      {"avx512", nullptr, "VARNHOLT_SCAN=avx512: no such scan (the scans: wide, mid, base)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.asked ? row.asked : "(unset)");
    const ScanPick pick = PickScanKernel(row.asked, kernels);
    EXPECT_EQ(pick.kernel, row.kernel);
    EXPECT_EQ(pick.refusal, row.refusal);
  }
}

TEST(ScanChoice, TheRealKernelsEndWithOneEveryCpuRuns) {
  ASSERT_FALSE(ScanKernels().empty());
  EXPECT_STREQ(ScanKernels().back()->name, "portable");
  EXPECT_TRUE(ScanKernels().back()->supported());
  // Unforced, the widest this CPU runs.
  const ScanPick pick = PickScanKernel(nullptr);
  ASSERT_NE(pick.kernel, nullptr);
  for (const ScanKernel* k : ScanKernels()) {
    if (k == pick.kernel) break;
    EXPECT_FALSE(k->supported()) << k->name << " runs here and is wider";
  }
}

// The list a build makes is the one its processor's kernels belong on, so that a processor's
// wide kernel is built, tested and picked, not left out for the portable one.
TEST(ScanChoice, TheBuildHasItsProcessorsKernels) {
  std::vector<std::string> names;
  for (const ScanKernel* k : ScanKernels()) names.push_back(k->name);
#if defined(__x86_64__) || defined(_M_X64)
  const std::vector<std::string> want = {"avx2", "sse2", "portable"};
#elif defined(__aarch64__) || defined(_M_ARM64)
  const std::vector<std::string> want = {"neon", "portable"};
  // NEON is AArch64's baseline: what every arm64 run takes unless told otherwise.
  EXPECT_STREQ(PickScanKernel(nullptr).kernel->name, "neon");
#else
  const std::vector<std::string> want = {"portable"};
#endif
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace varnholt
