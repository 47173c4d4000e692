#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "cleaning/testing/reference_model.h"
#include "cleaning/tests/stream_cleaning.h"

namespace varnholt {
namespace {

using namespace stream_testing;  // NOLINT: the tests' shared parts

std::uint32_t Next(std::uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 16) & 0x7FFF;
}

// Saves of pieces that break the bulk pass's assumptions everywhere: pieces of lines.
std::string PiecesSave(std::uint32_t& seed) {
  static const std::string_view kPieces[] = {"\r\n",
                                             "\r\n",
                                             "\n",
                                             "\r",
                                             "a",
                                             "MORE1=",
                                             "more1=x\r\n",
                                             "M",
                                             "=",
                                             "[",
                                             "[\r\n",
                                             "[WORLDITEM I_WORLDGEM_BIT]\r\n",
                                             "[worlditem i_worldgem_bit]",
                                             "\r\n\r\n",
                                             "SERIAL=0123456789\r\n",
                                             "[WORLDITEM I_WORLDGEM_BIX]\r\n",
                                             "0123456789abcdefghij"};
  std::string s;
  const int pieces = static_cast<int>(Next(seed) % 400);
  for (int i = 0; i < pieces; ++i) s += kPieces[Next(seed) % std::size(kPieces)];
  return s;
}

// Saves of whole lines, with long runs of body lines that reach past a section's scanned
// lines, and now and then no line end on the last line.
std::string LinesSave(std::uint32_t& seed) {
  const std::string lines[] = {H,
                               H,
                               "[worlditem i_worldgem_bit]",
                               "MORE1=1",
                               "more1=",
                               "MORE1 =1",
                               "",
                               "",
                               "",
                               "[",
                               "[A]",
                               "K=V",
                               ";c",
                               Body(1) + Body(1)};
  std::string lf;
  const int count = static_cast<int>(Next(seed) % 80);
  for (int i = 0; i < count; ++i) {
    const int repeat = Next(seed) % 10 == 0 ? 25 : 1;
    const std::string& line = lines[Next(seed) % std::size(lines)];
    for (int r = 0; r < repeat; ++r) lf += line + "\n";
  }
  if (Next(seed) % 2 == 0 && !lf.empty()) lf.pop_back();
  return lf;
}

// Random saves, as they are and with CR LF line ends, on every read size and in chunks,
// against the plain reference cleaner.
TEST_P(StreamPaths, MatchesThePlainReference) {
  std::uint32_t seed = 99;
  for (int round = 0; round < 1000; ++round) {
    const std::string save = round % 2 ? PiecesSave(seed) : LinesSave(seed);
    for (const std::string& form : {save, Crlf(save)}) {
      const reference::Cleaned want = reference::CleanReference(form);
      for (std::size_t max_read : {std::size_t{1}, std::size_t{61}, std::size_t{1} << 20}) {
        const Cleaned got = Clean(form, max_read);
        ASSERT_TRUE(got.end.read.ok() && got.end.write.ok());
        ASSERT_EQ(got.bytes, want.bytes)
            << ::testing::PrintToString(form) << " read size " << max_read;
        ASSERT_EQ(got.drops, want.dropped) << ::testing::PrintToString(form);
      }
      // In chunks too, cut wherever the save allows.
      for (std::size_t chunk : {std::size_t{16}, std::size_t{200}}) {
        const Cleaned got = Clean(form, 61, kDefaultBufferSize, kHeldSectionMiB, 3, chunk);
        ASSERT_TRUE(got.end.read.ok() && got.end.write.ok());
        ASSERT_EQ(got.bytes, want.bytes) << ::testing::PrintToString(form) << " chunks " << chunk;
        ASSERT_EQ(got.drops, want.dropped) << ::testing::PrintToString(form);
      }
    }
  }
}

}  // namespace
}  // namespace varnholt
