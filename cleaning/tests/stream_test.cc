#include "cleaning/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleaning/scan/scan.h"
#include "cleaning/scan/tests/scan_paths.h"
#include "cleaning/stream_bulk.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/tests/stream_cleaning.h"

namespace varnholt {
namespace {

using testing::MemoryFileSystem;
using namespace stream_testing;  // NOLINT: the tests' shared parts

INSTANTIATE_TEST_SUITE_P(Kernels, StreamPaths, testing::KernelsOfTheScan(), testing::ScanName);

std::string Filler(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "K" + std::to_string(i) + "=1\r\n";
  return s;
}

// n bytes of text without an LF, no stretch of it like the next, with a CR now and then.
std::string LongText(std::size_t n) {
  std::string out(n, 'a');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  for (std::size_t i = 1000; i < n; i += 65537) out[i] = '\r';
  return out;
}

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

constexpr std::size_t kAll = ~std::size_t{0};
constexpr std::size_t kUnstated = kAll - 1;

struct Row {
  const char* name;
  std::string save;
  std::string cleaned;  // where the cleaning finishes
  Drops dropped;        // header line numbers
  // The bulk pass alone, over the save as one buffer: how far it goes (kAll: all of it;
  // kUnstated: not part of the row) and whether it stopped for want of more bytes.
  std::size_t bulk_taken = kUnstated;
  bool need_more = true;
  bool too_large = false;  // fails: a spawn section holds more than the bound of 1 MiB
};

// Thousands of sections in a row, every seventh kept: more drops in one buffer than the
// cleaner holds back for its sink, which must still hear them all, in order.
Row ManySections() {
  Row row{"thousands of sections, most broken, in one buffer", "", "", {}};
  long long line = 1;
  for (int i = 0; i < 3000; ++i) {
    if (i % 7 == 3) {
      row.save += H + "\nMORE1=" + std::to_string(i) + "\n\n";
      row.cleaned += Crlf(H + "\nMORE1=" + std::to_string(i) + "\n\n");
      line += 3;
    } else {
      row.save += H + "\n\n";
      row.dropped.push_back(line);
      line += 2;
    }
  }
  row.save += "end\n";
  row.cleaned += "end\r\n";
  return row;
}

std::vector<Row> MakeRows() {
  const std::string big = LongText(std::size_t{3} << 20);
  const std::string out = WithoutCr(big);
  const std::string part = LongText(std::size_t{400} << 10);
  const std::string more_crs = "[WORLD" + std::string(std::size_t{1} << 20, '\r');
  return {
      // The byte rules, and where the bulk pass stops.
      {"CR LF lines pass", "a\r\nb\r\n", "a\r\nb\r\n", {}, kAll},
      {"a stray CR goes, a lone LF gets its CR", "x\ry\r\nz\n", "xy\r\nz\r\n", {}, kAll},
      {"CR CR LF", "STR=1\r\r\n\r\r\r\n", "STR=1\r\n\r\n", {}, kAll},
      {"a last line without LF waits for the bulk pass", "a\r\nbc", "a\r\nbc\r\n", {}, 3},
      {"empty save becomes one empty line", "", "\r\n", {}},
      {"no spawn: copied, LF becomes CR LF",
       "[WORLDITEM i_x]\nSERIAL=1\n\n[A]\nlast",
       "[WORLDITEM i_x]\r\nSERIAL=1\r\n\r\n[A]\r\nlast\r\n",
       {}},
      {"a line of the header's length that is not one",
       "[WORLDITEM I_WORLDGEM_BIX]\r\n",
       "[WORLDITEM I_WORLDGEM_BIX]\r\n",
       {},
       kAll},
      {"blanks around the header: no spawn header",
       " " + H + "\n\n" + H + " \n\n" + H + "x\n\n",
       Crlf(" " + H + "\n\n" + H + " \n\n" + H + "x\n\n"),
       {}},
      {"a line that only looks like a header with CRs",
       "[WORLDITEM\r I_WORLDGEM_BIT]x\r\n",
       "[WORLDITEM I_WORLDGEM_BIT]x\r\n",
       {},
       kAll},
      // Sections kept and dropped.
      {"kept section", kH + "P=1\r\nMORE1=x\r\n\r\n", kH + "P=1\r\nMORE1=x\r\n\r\n", {}, kAll},
      {"broken section, its header's line number",
       "a\r\n" + kH + "P=1\r\n\r\nb\r\n",
       "a\r\nb\r\n",
       {2},
       kAll},
      {"lines with stray CRs count", "a\r\r\nb\n" + kH + "\r\n", "a\r\nb\r\n", {3}, kAll},
      {"broken spawn dropped with its closing empty line",
       "[A]\n\n" + H + "\nSERIAL=1\nP=1,2\n\n[B]\n",
       "[A]\r\n\r\n[B]\r\n",
       {3}},
      {"header and MORE1 case-blind",
       "[worlditem i_Worldgem_bit]\r\nmore1=\r\n\r\n",
       "[worlditem i_Worldgem_bit]\r\nmore1=\r\n\r\n",
       {},
       kAll},
      {"lower-case header recognised and kept as written",
       "[worlditem i_worldgem_bit]\nmore1=c_man\n\n[worlditem i_worldgem_bit]\nA=1\n\n",
       "[worlditem i_worldgem_bit]\r\nmore1=c_man\r\n\r\n",
       {4}},
      {"empty MORE1 value keeps the section",
       H + "\nMORE1=\n\nx\n",
       Crlf(H + "\nMORE1=\n\nx\n"),
       {}},
      {"MORE1 must be the key", kH + "MORE12=1\r\nMORE1 =1\r\n\r\n", "", {1}, kAll},
      {"MORE1 with blank, or commented, does not count",
       H + "\nMORE1 =1\n;MORE1=1\n//MORE1=1\nMORE1\n\n",
       "",
       {1}},
      {"MORE1 after comment, section and other lines",
       H + "\n;c\n//d\n[S]\nSERIAL\nA=1\nMORE1=1\n\n",
       Crlf(H + "\n;c\n//d\n[S]\nSERIAL\nA=1\nMORE1=1\n\n"),
       {}},
      {"MORE1 after the closing empty line is outside",
       H + "\nA=1\n\nMORE1=x\n",
       "MORE1=x\r\n",
       {1}},
      {"MORE1 as the 20th line counts",
       kH + Filler(19) + "MORE1=1\r\n\r\n",
       kH + Filler(19) + "MORE1=1\r\n\r\n",
       {},
       kAll},
      {"MORE1 as the 21st line does not", kH + Filler(20) + "MORE1=1\r\n\r\n", "", {1}, kAll},
      {"a line [ ends the scan", kH + "[\r\nMORE1=1\r\n\r\n", "", {1}, kAll},
      {"an ordinary header after a broken section, no empty line between, goes with it",
       kH + "SERIAL=04\r\n[WORLDITEM i_gold]\r\nAMOUNT=5\r\n\r\n[B]\r\n",
       "[B]\r\n",
       {1},
       kAll},
      {"a header inside a section belongs to it",
       kH + "P\r\n" + kH + "\r\nz\r\n",
       "z\r\n",
       {1},
       kAll},
      {"a second header inside a section is a body line",
       H + "\n" + H + "\nMORE1=1\n\n" + H + "\n" + H + "\n\n",
       Crlf(H + "\n" + H + "\nMORE1=1\n\n"),
       {5}},
      {"header directly followed by an empty line",
       "[A]\nB=1\n" + H + "\n\n[C]\n",
       "[A]\r\nB=1\r\n[C]\r\n",
       {3}},
      {"header as the last line, no line end", "a\n" + H, "a\r\n", {2}},
      {"header as the last line, with line end", "a\n" + H + "\n", "a\r\n", {2}},
      {"kept section at the end gets its empty line",
       H + "\nMORE1=1",
       Crlf(H + "\nMORE1=1\n\n"),
       {}},
      {"line numbers count the body lines before",
       "[A]\nX=1\n\n" + H + "\nMORE1=1\nY=2\n\n" + H + "\nZ=1\n\n[B]\n" + H + "\n",
       Crlf("[A]\nX=1\n\n" + H + "\nMORE1=1\nY=2\n\n[B]\n"),
       {8, 12}},
      {"MORE1 as the 20th line of a long section keeps all of it",
       H + "\n" + Body(19) + "MORE1=1\n" + Body(5) + "\nafter\n",
       Crlf(H + "\n" + Body(19) + "MORE1=1\n" + Body(5) + "\nafter\n"),
       {}},
      {"MORE1 as the 21st line is not seen: the long section goes whole",
       H + "\n" + Body(20) + "MORE1=1\n" + Body(3) + "\n" + H + "\n\nafter\n",
       "after\r\n",
       {1, 27}},
      {"20 body lines, then the closing empty line",
       H + "\n" + Body(19) + "MORE1=1\n\n" + H + "\n",
       Crlf(H + "\n" + Body(19) + "MORE1=1\n\n"),
       {23}},
      {"long kept section at the end of the file",
       H + "\nMORE1=1\n" + Body(25),
       Crlf(H + "\nMORE1=1\n" + Body(25) + "\n"),
       {}},
      ManySections(),
      // What the bulk pass leaves to the line-by-line path.
      {"a section not closed in the bytes waits",
       "a\r\n" + kH + "MORE1=x\r\n",
       "a\r\n" + kH + "MORE1=x\r\n\r\n",
       {},
       3},
      {"a section with an LF-only line is left",
       "a\r\n" + kH + "MORE1=x\n\r\n",
       "a\r\n" + kH + "MORE1=x\r\n\r\n",
       {},
       3,
       false},
      {"a section with a stray CR is left",
       kH + "MORE1=x\r\r\n\r\n",
       kH + "MORE1=x\r\n\r\n",
       {},
       0,
       false},
      {"an LF-only header is left", "a\n[WORLDITEM I_WORLDGEM_BIT]\nx\n", "a\r\n", {2}, 2, false},
      {"a header with a stray CR is left", "\r[WORLDITEM I_WORLDGEM_BIT]\r\n", "", {1}, 0, false},
      // Lines many times the reader's buffer and longer than the bound: where no rule needs
      // such a line whole it goes through in pieces, byte for byte; in the lines a spawn
      // section's scan looks at, the cleaning fails once they hold more than the bound
      // together.
      {"a long ordinary line", "[A]\nK=" + big + "\nB=1\n", "[A]\r\nK=" + out + "\r\nB=1\r\n", {}},
      {"a long last line, without a line end", "[A]\nK=" + big, "[A]\r\nK=" + out + "\r\n", {}},
      {"a long line that begins as the header is none",
       H + big + "\n\nx\n",
       H + out + "\r\n\r\nx\r\n",
       {}},
      {"the header with CRs across buffers is one",
       more_crs + "ITEM I_WORLDGEM_BIT]\nA=1\n\nafter\n",
       "after\r\n",
       {1}},
      {"a long line after the 20th of a kept section",
       H + "\nMORE1=1\n" + Body(19) + "TAIL=" + big + "\nZ=1\n\nafter\n",
       Crlf(H + "\nMORE1=1\n" + Body(19) + "TAIL=" + out + "\nZ=1\n\nafter\n"),
       {}},
      {"a long line after the 20th of a broken section",
       H + "\n" + Body(20) + "TAIL=" + big + "\n\nafter\n",
       "after\r\n",
       {1}},
      {"scanned lines within the bound together",
       H + "\nMORE1=1\nD=" + part + "\nE=" + part + "\n\n",
       Crlf(H + "\nMORE1=1\nD=" + WithoutCr(part) + "\nE=" + WithoutCr(part) + "\n\n"),
       {}},
      {"a scanned line over the bound",
       H + "\nMORE1=1\nDESC=" + big + "\n\n",
       "",
       {},
       kUnstated,
       true,
       true},
      {"scanned lines each within the bound, over it together",
       H + "\nD=" + part + "\nE=" + part + "\nF=" + part + "\nMORE1=1\n\n",
       "",
       {},
       kUnstated,
       true,
       true},
      {"the 20th line over the bound",
       H + "\n" + Body(19) + "DESC=" + big + "\n\n",
       "",
       {},
       kUnstated,
       true,
       true},
  };
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = MakeRows();
  return rows;
}

// Each row as it is and with CR LF line ends (every CR is dropped on reading, so both must
// clean alike), read in pieces of every size and through a small buffer.
TEST_P(StreamPaths, CleansEveryRow) {
  for (const Row& row : Rows()) {
    for (const std::string& save : {row.save, Crlf(row.save)}) {
      const bool long_row = save.size() > (std::size_t{1} << 20);
      const std::vector<std::size_t> reads = long_row ? std::vector<std::size_t>{1 << 20, 4093}
                                                      : std::vector<std::size_t>{1 << 20, 61, 7};
      for (std::size_t max_read : reads) {
        for (std::size_t buffer : {kDefaultBufferSize, std::size_t{64}}) {
          if (long_row && buffer == 64) continue;  // slow, and proves nothing more
          SCOPED_TRACE(std::string(row.name) + (save == row.save ? "" : ", CR LF") + ", reads of " +
                       std::to_string(max_read) + ", buffer " + std::to_string(buffer));
          const Cleaned got = Clean(save, max_read, buffer, 1);
          EXPECT_TRUE(got.end.write.ok());
          if (row.too_large) {
            EXPECT_EQ(got.end.read.kind(), ErrorKind::kTooLarge);
            continue;
          }
          EXPECT_TRUE(got.end.read.ok());
          EXPECT_EQ(got.bytes.size(), row.cleaned.size());
          EXPECT_TRUE(got.bytes == row.cleaned)
              << ::testing::PrintToString(got.bytes.substr(0, 200));
          EXPECT_EQ(got.drops, row.dropped);
        }
      }
    }
  }
}

// The bulk pass alone over the rows that say where it stops, as one buffer, with lines in
// front to move them across the scan's block boundaries: what it takes is whole lines,
// cleaned as the whole cleaning cleans them.
TEST_P(StreamPaths, TheBulkPassStopsWhereTheRowsSay) {
  for (const Row& row : Rows()) {
    if (row.bulk_taken == kUnstated) continue;
    SCOPED_TRACE(row.name);
    for (int shift = 0; shift < 70; shift += 23) {
      const std::string front(static_cast<std::size_t>(shift), 'f');
      const std::string lead = shift > 0 ? front + "\r\n" : "";
      std::string bytes = lead + row.save;
      const std::size_t n = bytes.size();
      bytes.append(64, '\0');
      MemoryFileSystem fs;
      auto file = fs.CreateNew("out", "");
      ASSERT_TRUE(file.ok());
      LineWriter writer(*file.value(), 16);
      LineScan scan;
      Recorded drops;
      const BulkStep step = CleanInBulk({bytes.data(), n}, 10, scan, writer, drops);
      ASSERT_TRUE(step.status.ok());
      ASSERT_TRUE(writer.Flush().ok());
      EXPECT_EQ(step.taken, row.bulk_taken == kAll ? n : lead.size() + row.bulk_taken);
      EXPECT_EQ(step.need_more, row.need_more);
      std::int64_t lf = 0;
      for (std::size_t i = 0; i < step.taken; ++i) lf += bytes[i] == '\n';
      EXPECT_EQ(step.lines, lf);
      const std::string taken = bytes.substr(lead.size(), step.taken - lead.size());
      const Cleaned whole = Clean(taken, std::size_t{1} << 20);
      EXPECT_EQ(fs.Get("out"), lead + (taken.empty() ? "" : whole.bytes));
      Drops want;
      for (std::int64_t d : whole.drops) want.push_back(10 + (shift > 0 ? 1 : 0) + d);
      EXPECT_EQ(drops.lines, want);
    }
  }
}

}  // namespace
}  // namespace varnholt
