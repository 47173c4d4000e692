#include "cleaning/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleaning/testing/memory_file_system.h"
#include "cleaning/tests/test_files.h"

namespace varnholt {
namespace {

using testing::MemoryFileSystem;
using Lines = std::vector<std::string>;

// Reads lines the way the run does: one, then the end test, until the end.
Lines ReadAll(ReadableFile& file, std::size_t buffer) {
  LineReader reader(file, buffer);
  Lines out;
  do {
    Result<std::string_view> line = reader.ReadLine();
    EXPECT_TRUE(line.ok());
    out.emplace_back(line.value());
  } while (!reader.AtEnd());
  // Past the end every read gives the empty line.
  for (int i = 0; i < 2; ++i) {
    Result<std::string_view> extra = reader.ReadLine();
    EXPECT_TRUE(extra.ok());
    EXPECT_EQ(extra.value(), "");
    EXPECT_TRUE(reader.AtEnd());
  }
  return out;
}

struct ReadRow {
  const char* name;
  std::string bytes;
  Lines lines;
};

const std::vector<ReadRow>& ReadRows() {
  static const std::vector<ReadRow> rows = {
      {"empty file gives one empty line", "", {""}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"last line without line end", "a\r\nlast", {"a", "last"}},
      {"lone CR dropped mid-line", "ab\rcd\r\nx", {"abcd", "x"}},
      {"CR at the very end dropped", "a\r", {"a"}},
      {"CR CR LF", "a\r\r\nb", {"a", "b"}},
      {"empty lines kept", "\n\r\n\n", {"", "", ""}},
      {"only CRs", "\r\r\r", {""}},
      {"0x1A is an ordinary byte",
       "a\x1A"
       "b\n\x1A",
       {"a\x1A"
        "b",
        "\x1A"}},
      {"NUL and high bytes", std::string("\0\xFF\n\xC0", 4), {std::string("\0\xFF", 2), "\xC0"}},
      {"300 characters", std::string(300, 'x') + "\r\n", {std::string(300, 'x')}},
      {"long line with CRs",
       std::string(100, 'y') + "\r" + std::string(100, 'z') + "\r\n",
       {std::string(200, 'y').replace(100, 100, std::string(100, 'z'))}},
  };
  return rows;
}

// Every buffer size and read size walks line ends across buffer refills.
TEST(LineReader, ByteRulesAtEveryBufferBoundary) {
  for (const ReadRow& row : ReadRows()) {
    for (std::size_t buffer : {1, 2, 3, 7, 64, 1 << 20}) {
      for (std::size_t max_read : {1, 5, 1 << 20}) {
        SCOPED_TRACE(std::string(row.name) + " buffer " + std::to_string(buffer) + " read " +
                     std::to_string(max_read));
        MemoryFileSystem fs;
        fs.Put("f", row.bytes);
        fs.set_max_read(max_read);
        Result<std::unique_ptr<ReadableFile>> file = fs.OpenForReading("f");
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(ReadAll(*file.value(), buffer), row.lines);
      }
    }
  }
}

TEST(LineReader, EmptyFileIsAtEndBeforeAnyRead) {
  MemoryFileSystem fs;
  fs.Put("f", "");
  Result<std::unique_ptr<ReadableFile>> file = fs.OpenForReading("f");
  ASSERT_TRUE(file.ok());
  LineReader reader(*file.value());
  EXPECT_TRUE(reader.AtEnd());
}

TEST(LineReader, ReadErrorIsReportedNotTakenForTheEnd) {
  MemoryFileSystem fs;
  fs.Put("f", "one\ntwo\nthree\n");
  fs.set_max_read(4);
  int reads = 0;
  fs.hook = [&](testing::Op op, const std::string& path) {
    if (op == testing::Op::kRead && ++reads == 2) {
      return Status::Error(ErrorKind::kIo, 5, path);
    }
    return Status{};
  };
  Result<std::unique_ptr<ReadableFile>> file = fs.OpenForReading("f");
  ASSERT_TRUE(file.ok());
  LineReader reader(*file.value(), 4);
  EXPECT_EQ(reader.ReadLine().value(), "one");
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine().status().kind(), ErrorKind::kIo);
  EXPECT_EQ(reader.ReadLine().status().kind(), ErrorKind::kIo);  // sticky
}

TEST(LineReader, ReadsARealFile) {
  testing::TempFolder dir;
  dir.Write("w.scp", "[A]\r\nK=V\nlast");
  Result<std::unique_ptr<ReadableFile>> file =
      PlatformFileSystem().OpenForReading(dir.Path("w.scp"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(ReadAll(*file.value(), 3), (Lines{"[A]", "K=V", "last"}));
  EXPECT_TRUE(file.value()->Close().ok());
}

bool StopAtHash(std::string_view line) { return line == "#"; }

// Reads as the run does, taking runs of CR LF lines in bulk where it can.
Lines ReadAllInBulk(ReadableFile& file, std::size_t buffer, std::int64_t& bulk_lines) {
  LineReader reader(file, buffer);
  Lines out;
  do {
    const CrLfLines plain = reader.TakeCrLfLines('#', StopAtHash);
    bulk_lines += plain.count;
    std::string_view rest = plain.bytes;
    for (std::int64_t i = 0; i < plain.count; ++i) {
      const std::size_t end = rest.find("\r\n");
      EXPECT_NE(end, std::string_view::npos);
      EXPECT_EQ(rest.substr(0, end).find('\r'), std::string_view::npos);
      EXPECT_NE(rest.substr(0, end), "#");
      out.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 2);
    }
    EXPECT_TRUE(rest.empty());
    if (plain.count > 0 && reader.AtEnd()) break;
    out.emplace_back(reader.ReadLine().value());
  } while (!reader.AtEnd());
  return out;
}

// The bulk path is only a shortcut: on any input it must give the lines ReadLine gives.
TEST(LineReader, BulkCrLfLinesAreTheSameLines) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const std::string_view pieces[] = {
      "\r\n", "\r\n", "\r\n", "\n", "\r", "a", "bc", "#", "#x", "[", "0123456789abcdef"};
  std::int64_t bulk_lines = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const int n = static_cast<int>(next() % 120);
    for (int i = 0; i < n; ++i) input += pieces[next() % std::size(pieces)];
    for (std::size_t buffer :
         {std::size_t{5}, std::size_t{70}, std::size_t{300}, kDefaultBufferSize}) {
      MemoryFileSystem fs;
      fs.Put("f", input);
      fs.set_max_read(next() % 2 == 0 ? kDefaultBufferSize : 1 + next() % 200);
      auto a = fs.OpenForReading("f");
      auto b = fs.OpenForReading("f");
      ASSERT_TRUE(a.ok() && b.ok());
      ASSERT_EQ(ReadAllInBulk(*a.value(), buffer, bulk_lines), ReadAll(*b.value(), buffer))
          << "input: " << ::testing::PrintToString(input) << " buffer " << buffer;
    }
  }
  EXPECT_GT(bulk_lines, 10000);  // the shortcut was really taken
}

TEST(LineWriter, EndsEveryLineWithCrLf) {
  for (std::size_t buffer : {2, 3, 16, 1 << 20}) {
    SCOPED_TRACE(buffer);
    MemoryFileSystem fs;
    Result<std::unique_ptr<WritableFile>> file = fs.CreateNew("out", "");
    ASSERT_TRUE(file.ok());
    LineWriter writer(*file.value(), buffer);
    const std::string long_line(40, 'L');
    for (std::string_view line : {std::string_view("a"), std::string_view(""),
                                  std::string_view(long_line), std::string_view("z")}) {
      EXPECT_TRUE(writer.WriteLine(line).ok());
    }
    EXPECT_TRUE(writer.WriteRaw("r1\r\n").ok());
    EXPECT_TRUE(writer.WriteRaw(long_line).ok());
    EXPECT_TRUE(writer.Flush().ok());
    EXPECT_EQ(fs.Get("out"), "a\r\n\r\n" + long_line + "\r\nz\r\nr1\r\n" + long_line);
  }
}

TEST(LineWriter, WriteFailureIsSticky) {
  MemoryFileSystem fs;
  fs.hook = [](testing::Op op, const std::string& path) {
    return op == testing::Op::kWrite ? Status::Error(ErrorKind::kNoSpace, 28, path) : Status{};
  };
  Result<std::unique_ptr<WritableFile>> file = fs.CreateNew("out", "");
  ASSERT_TRUE(file.ok());
  LineWriter writer(*file.value(), 4);
  EXPECT_TRUE(writer.WriteLine("a").ok());  // still buffered
  EXPECT_EQ(writer.WriteLine("bcd").kind(), ErrorKind::kNoSpace);
  EXPECT_EQ(writer.Flush().kind(), ErrorKind::kNoSpace);
}

}  // namespace
}  // namespace varnholt
