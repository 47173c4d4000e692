#include "cleaning/sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleaning/run.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/tests/scan_paths.h"
#include "fuzz/reference_model.h"

namespace varnholt {
namespace {

using testing::MemoryFileSystem;

const std::string kH = "[WORLDITEM I_WORLDGEM_BIT]\r\n";

// Every test here runs once per scan kernel, that kernel forced for every scan made.
class BulkPaths : public testing::ScanPaths {
 protected:
  void SetUp() override {
    testing::ScanPaths::SetUp();
    if (!IsSkipped()) ForceScanKernel(GetParam());
  }
  void TearDown() override { ForceScanKernel(nullptr); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, BulkPaths, testing::KernelsOfTheScan(), testing::ScanName);

std::uint32_t Next(std::uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 16) & 0x7FFF;
}

std::string RandomSave(std::uint32_t& seed, int pieces) {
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
  for (int i = 0; i < pieces; ++i) s += kPieces[Next(seed) % std::size(kPieces)];
  return s;
}

class Drops final : public DropReport {
 public:
  void Dropped(std::int64_t header_line) override { lines.push_back(header_line); }
  std::vector<std::int64_t> lines;
};

struct BulkRow {
  const char* name;
  std::string in;
  std::string out;
  std::vector<std::int64_t> drops;
  std::size_t taken;  // npos: all of in
  bool need_more;
};

std::string Filler(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "K" + std::to_string(i) + "=1\r\n";
  return s;
}

TEST_P(BulkPaths, CleansWhatItCanJudgeAndLeavesTheRest) {
  const std::size_t all = std::string::npos;
  const std::vector<BulkRow> rows = {
      {"CR LF lines pass", "a\r\nb\r\n", "a\r\nb\r\n", {}, all, true},
      {"a stray CR goes, a lone LF gets its CR", "x\ry\r\nz\n", "xy\r\nz\r\n", {}, all, true},
      {"CR CR LF", "STR=1\r\r\n\r\r\r\n", "STR=1\r\n\r\n", {}, all, true},
      {"a last line without LF waits", "a\r\nbc", "a\r\n", {}, 3, true},
      {"kept section", kH + "P=1\r\nMORE1=x\r\n\r\n", kH + "P=1\r\nMORE1=x\r\n\r\n", {}, all, true},
      {"broken section, its header's line number",
       "a\r\n" + kH + "P=1\r\n\r\nb\r\n",
       "a\r\nb\r\n",
       {2},
       all,
       true},
      {"lines with stray CRs count", "a\r\r\nb\n" + kH + "\r\n", "a\r\nb\r\n", {3}, all, true},
      {"header and MORE1 case-blind",
       "[worlditem i_Worldgem_bit]\r\nmore1=\r\n\r\n",
       "[worlditem i_Worldgem_bit]\r\nmore1=\r\n\r\n",
       {},
       all,
       true},
      {"MORE1 must be the key", kH + "MORE12=1\r\nMORE1 =1\r\n\r\n", "", {1}, all, true},
      {"MORE1 as the 20th line counts",
       kH + Filler(19) + "MORE1=1\r\n\r\n",
       kH + Filler(19) + "MORE1=1\r\n\r\n",
       {},
       all,
       true},
      {"MORE1 as the 21st line does not", kH + Filler(20) + "MORE1=1\r\n\r\n", "", {1}, all, true},
      {"a line [ ends the scan", kH + "[\r\nMORE1=1\r\n\r\n", "", {1}, all, true},
      {"a header inside a section belongs to it",
       kH + "P\r\n" + kH + "\r\nz\r\n",
       "z\r\n",
       {1},
       all,
       true},
      {"a line of the header's length that is not one",
       "[WORLDITEM I_WORLDGEM_BIX]\r\n",
       "[WORLDITEM I_WORLDGEM_BIX]\r\n",
       {},
       all,
       true},
      {"a section not closed in the bytes waits",
       "a\r\n" + kH + "MORE1=x\r\n",
       "a\r\n",
       {},
       3,
       true},
      {"a section with an LF-only line is left",
       "a\r\n" + kH + "MORE1=x\n\r\n",
       "a\r\n",
       {},
       3,
       false},
      {"a section with a stray CR is left", kH + "MORE1=x\r\r\n\r\n", "", {}, 0, false},
      {"an LF-only header is left", "a\n[WORLDITEM I_WORLDGEM_BIT]\nx\n", "a\r\n", {}, 2, false},
      {"a header with a stray CR is left", "\r[WORLDITEM I_WORLDGEM_BIT]\r\n", "", {}, 0, false},
      {"a line that only looks like a header with CRs",
       "[WORLDITEM\r I_WORLDGEM_BIT]x\r\n",
       "[WORLDITEM I_WORLDGEM_BIT]x\r\n",
       {},
       all,
       true},
  };
  {
    for (const BulkRow& row : rows) {
      SCOPED_TRACE(row.name);
      // Lines in front move the rows across the scan's block boundaries.
      for (int shift = 0; shift < 70; shift += 23) {
        const std::string front(static_cast<std::size_t>(shift), 'f');
        const std::string lead = shift > 0 ? front + "\r\n" : "";
        std::string bytes = lead + row.in;
        const std::size_t n = bytes.size();
        bytes.append(64, '\0');
        MemoryFileSystem fs;
        auto file = fs.CreateNew("out", "");
        ASSERT_TRUE(file.ok());
        LineWriter writer(*file.value(), 16);
        LineScan scan;
        Drops drops;
        const BulkStep step = CleanInBulk({bytes.data(), n}, 10, scan, writer, drops);
        ASSERT_TRUE(step.status.ok());
        ASSERT_TRUE(writer.Flush().ok());
        EXPECT_EQ(fs.Get("out"), lead + row.out);
        std::vector<std::int64_t> want_drops;
        const std::int64_t lead_lines = shift > 0 ? 1 : 0;
        for (std::int64_t d : row.drops) want_drops.push_back(10 + lead_lines + d);
        EXPECT_EQ(drops.lines, want_drops);
        EXPECT_EQ(step.taken, row.taken == all ? n : lead.size() + row.taken);
        EXPECT_EQ(step.need_more, row.need_more);
        std::int64_t lf = 0;
        for (std::size_t i = 0; i < step.taken; ++i) lf += bytes[i] == '\n';
        EXPECT_EQ(step.lines, lf);
      }
    }
  }
}

// The whole run, the bulk pass and the line-by-line path together, on saves that break the
// bulk pass's assumptions everywhere and on every read size, against the plain reference.
TEST_P(BulkPaths, TheRunMatchesThePlainReference) {
  std::uint32_t seed = 99;
  {
    for (int round = 0; round < 600; ++round) {
      const std::string save = RandomSave(seed, static_cast<int>(Next(seed) % 400));
      const fuzz::Cleaned want = fuzz::CleanReference(save);
      for (std::size_t max_read : {std::size_t{1}, std::size_t{61}, std::size_t{1} << 20}) {
        MemoryFileSystem fs;
        fs.set_max_read(max_read);
        fs.Put("w.scp", save);
        testing::RecordingWindow window;
        ASSERT_EQ(CleaningRun("w.scp", fs, window), RunOutcome::kDone);
        ASSERT_EQ(fs.Files().at("w.scp"), want.bytes)
            << ::testing::PrintToString(save) << " read size " << max_read;
        ASSERT_EQ(window.log, fuzz::SuccessLog("w", want));
      }
    }
  }
}

}  // namespace
}  // namespace varnholt
