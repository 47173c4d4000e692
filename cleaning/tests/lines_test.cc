#include "cleaning/lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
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
  EXPECT_EQ(reader.lines_taken(), static_cast<std::int64_t>(out.size()));
  // Past the end every read gives the empty line.
  for (int i = 0; i < 2; ++i) {
    Result<std::string_view> extra = reader.ReadLine();
    EXPECT_TRUE(extra.ok());
    EXPECT_EQ(extra.value(), "");
    EXPECT_TRUE(reader.AtEnd());
  }
  EXPECT_EQ(reader.lines_taken(), static_cast<std::int64_t>(out.size()) + 2);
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
  Result<std::unique_ptr<ReadableFile>> file = dir.Opened()->OpenForReading("w.scp");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(ReadAll(*file.value(), 3), (Lines{"[A]", "K=V", "last"}));
  EXPECT_TRUE(file.value()->Close().ok());
}

// The save's line numbers are the reader's count, whichever call takes a line: a line taken
// in part counts once, when its rest is taken, and one given up on does not count.
TEST(LineReader, CountsEachLineOnceWhicheverCallTakesIt) {
  MemoryFileSystem fs;
  fs.Put("f", "a\r\nbb\r\nlong line\r\nrest\r\nskipped\r\ntoo long\nz");
  Result<std::unique_ptr<ReadableFile>> file = fs.OpenForReading("f");
  ASSERT_TRUE(file.ok());
  LineReader reader(*file.value(), 1 << 10);
  EXPECT_TRUE(reader.ReadStart(4).value().whole);  // "a"
  EXPECT_EQ(reader.lines_taken(), 1);
  std::string held;
  EXPECT_TRUE(reader.AppendLine(held, 10).value());  // "bb"
  EXPECT_EQ(reader.lines_taken(), 2);
  EXPECT_FALSE(reader.ReadStart(4).value().whole);  // "long" of "long line"
  EXPECT_EQ(reader.lines_taken(), 2);
  EXPECT_TRUE(reader.CopyLine(nullptr).read.ok());
  EXPECT_EQ(reader.lines_taken(), 3);
  EXPECT_EQ(reader.ReadLine().value(), "rest");
  EXPECT_EQ(reader.lines_taken(), 4);
  ASSERT_TRUE(reader.Buffered().starts_with("skipped\r\n"));
  reader.Skip(9, 1);
  EXPECT_EQ(reader.lines_taken(), 5);
  held.clear();
  EXPECT_FALSE(reader.AppendLine(held, 3).value());  // "too long": given up on
  EXPECT_EQ(reader.lines_taken(), 5);
}

// The bulk path reads a buffer at a time and moves a short unread tail to the front before
// it reads on; lines read one by one in between must come out as ReadLine alone gives them.
TEST(LineReader, ReadingOnBehindABufferedTailKeepsTheLines) {
  std::string input;
  for (int i = 0; i < 300; ++i) input += "line " + std::to_string(i) + (i % 7 ? "\r\n" : "\n");
  for (std::size_t buffer : {std::size_t{4}, std::size_t{64}, std::size_t{1000}}) {
    for (std::size_t max_read : {std::size_t{3}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(buffer) + " " + std::to_string(max_read));
      MemoryFileSystem fs;
      fs.Put("f", input);
      fs.set_max_read(max_read);
      auto a = fs.OpenForReading("f");
      auto b = fs.OpenForReading("f");
      ASSERT_TRUE(a.ok() && b.ok());
      LineReader reader(*a.value(), buffer);
      Lines out;
      int turn = 0;
      do {
        // Now and then read on behind what is buffered, and check it still begins a line.
        if (++turn % 3 == 0) {
          const std::string before(reader.Buffered());
          if (reader.ReadMore()) {
            EXPECT_TRUE(reader.Buffered().starts_with(before));
          }
        }
        out.emplace_back(reader.ReadLine().value());
      } while (!reader.AtEnd());
      EXPECT_EQ(out, ReadAll(*b.value(), buffer));
    }
  }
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

// The platform's file writes handed-off buffers behind the writer's back: what arrives must
// be every byte in order, however the writes and the buffer refills interleave.
TEST(LineWriter, ARealFileGetsEveryHandedOffBufferInOrder) {
  testing::TempFolder dir;
  Result<std::unique_ptr<WritableFile>> file = dir.Opened()->CreateNew("o", nullptr);
  ASSERT_TRUE(file.ok());
  std::string expected;
  {
    LineWriter writer(*file.value(), 100);
    for (int i = 0; i < 5000; ++i) {
      const std::string line = "line " + std::to_string(i) + std::string(i % 250, 'x');
      ASSERT_TRUE(i % 3 ? writer.WriteLine(line).ok() : writer.WriteRaw(line + "\r\n").ok());
      expected += line + "\r\n";
    }
    ASSERT_TRUE(writer.Flush().ok());
  }
  ASSERT_TRUE(file.value()->Sync().ok());
  ASSERT_TRUE(file.value()->Close().ok());
  EXPECT_EQ(dir.Read("o").value_or(""), expected);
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

// A file whose writes go on the queue's thread, failing its third: the failure comes back
// from a later call, the calls after it fail alike, and nothing queued after it is written.
class ThirdWriteFails final : public WritableFile {
 public:
  bool WritesOnAThread() const override { return true; }
  Status Append(std::string_view data) override {
    writer_thread = std::this_thread::get_id();
    if (++appends == 3) return Status::Error(ErrorKind::kNoSpace, 28, "out");
    if (appends > 3) ++after_failure;
    written.append(data);
    return {};
  }
  Status Sync() override { return {}; }
  Status Close() override { return {}; }
  std::atomic<int> appends{0}, after_failure{0};
  std::string written;
  std::thread::id writer_thread;
};

TEST(LineWriter, AWriteThatFailsOnTheQueuesThreadFailsALaterCall) {
  ThirdWriteFails file;
  Status first_failure;
  int failed_at = -1;
  {
    LineWriter writer(file, 8);
    for (int i = 0; i < 200 && failed_at < 0; ++i) {
      const Status s = writer.WriteLine("line " + std::to_string(i));
      if (!s.ok()) {
        failed_at = i;
        first_failure = s;
      }
    }
    if (failed_at < 0) first_failure = writer.Flush();
    EXPECT_EQ(first_failure.kind(), ErrorKind::kNoSpace);
    EXPECT_EQ(writer.WriteLine("more").kind(), ErrorKind::kNoSpace);
    EXPECT_EQ(writer.Flush().kind(), ErrorKind::kNoSpace);
  }
  EXPECT_EQ(file.after_failure.load(), 0);
  EXPECT_NE(file.writer_thread, std::this_thread::get_id());
  EXPECT_EQ(file.written, "line 0\r\nline 1\r\n");  // the two buffers before the failed one
}

}  // namespace
}  // namespace varnholt
