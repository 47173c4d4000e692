// The log's store: lines back to back in blocks, read as the one text an edit would hold.
#include "ui/win32/log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleaning/log_name.h"

namespace varnholt::win32 {
namespace {

LogLines Of(const std::vector<std::string>& lines) {
  LogLines log;
  for (const std::string& line : lines) log.Append(line);
  return log;
}

TEST(LogLines, RangesReadAsTheJoinedText) {
  const std::vector<std::string> lines = {"zero", "one", "", "\xC4\xE0", "two"};  // "Да"
  const LogLines log = Of(lines);
  const std::wstring whole = L"zero\r\none\r\n\r\n\u0414\u0430\r\ntwo";
  ASSERT_EQ(log.count(), lines.size());
  ASSERT_EQ(log.length(), whole.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(log.Line(i), lines[i]) << i;
  // Every range, those that begin or end inside a line end among them, and past the end.
  for (std::size_t from = 0; from <= whole.size() + 1; ++from) {
    for (std::size_t to = from; to <= whole.size() + 2; ++to) {
      const std::wstring expected = from < whole.size() ? whole.substr(from, to - from) : L"";
      EXPECT_EQ(log.Text(from, to), expected) << from << ".." << to;
    }
  }
  struct Row {
    std::size_t offset, line;
  };
  for (const Row row : {Row{0, 0},
                        {3, 0},
                        {4, 0},
                        {5, 0},
                        {6, 1},
                        {9, 1},
                        {11, 2},
                        {13, 3},
                        {17, 4},
                        {20, 4},
                        {99, 4}}) {
    EXPECT_EQ(log.LineAt(row.offset), row.line) << row.offset;
  }
}

// A line with a name keeps the name's characters, in UTF-16, whatever it takes in bytes.
TEST(LogLines, ANameReadsAsItsCharacters) {
  LogLines log;
  log.Append("a");
  log.Append("\xD1\xEE\xE7\xE4\xE0\xED " + LogName("世界.bak"));  // "Создан 世界.bak"
  log.Append("b");
  const std::wstring whole = L"a\r\n\u0421\u043E\u0437\u0434\u0430\u043D \u4E16\u754C.bak\r\nb";
  ASSERT_EQ(log.length(), whole.size());
  EXPECT_EQ(log.Wide(1), whole.substr(3, 13));
  EXPECT_EQ(log.Size(1), 13u);
  for (std::size_t from = 0; from <= whole.size(); ++from) {
    for (std::size_t to = from; to <= whole.size(); ++to) {
      EXPECT_EQ(log.Text(from, to), whole.substr(from, to - from)) << from << ".." << to;
    }
  }
  EXPECT_EQ(log.LineAt(17), 1u);
  EXPECT_EQ(log.LineAt(18), 2u);
}

// Lines fill blocks of a MiB and never straddle two; a line longer than a block has one of
// its own.
TEST(LogLines, LinesAcrossBlocksKeepTheirBytesAndOffsets) {
  std::vector<std::string> lines;
  for (int i = 0; i < 7; ++i) lines.push_back(std::string(400000 + i, static_cast<char>('a' + i)));
  lines.push_back(std::string(3 << 20, 'z'));
  lines.push_back("last");
  LogLines log = Of(lines);
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(log.Start(i), start) << i;
    EXPECT_TRUE(log.Line(i) == lines[i]) << i;
    start += lines[i].size() + 2;
  }
  EXPECT_EQ(log.length(), start - 2);
  EXPECT_EQ(log.Text(log.Start(3) - 3, log.Start(3) + 2), L"c\r\ndd");
  EXPECT_EQ(log.Text(log.length() - 6, log.length()), L"\r\nlast");

  log.Clear();
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(log.length(), 0u);
  EXPECT_EQ(log.Text(0, 10), L"");
  log.Append("again");
  EXPECT_EQ(log.Text(0, 10), L"again");
}

}  // namespace
}  // namespace varnholt::win32
