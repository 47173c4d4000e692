#include "command/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace varnholt::cli {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

TEST(FormatProgress, ShowsPercentMibSpeedAndTimeLeft) {
  const struct {
    std::uint64_t done, total;
    double seconds;
    const char* line;
  } table[] = {
      {0, 2048 * kMiB, 0.0, "  0%  0.0 of 2048.0 MiB"},
      // Too early to tell the speed.
      {10 * kMiB, 2048 * kMiB, 0.1, "  0%  10.0 of 2048.0 MiB"},
      {512 * kMiB, 2048 * kMiB, 2.0, " 25%  512.0 of 2048.0 MiB  256.0 MiB/s  0:06 left"},
      // Rounded down: 100% only once everything is read.
      {2047 * kMiB, 2048 * kMiB, 10.0, " 99%  2047.0 of 2048.0 MiB  204.7 MiB/s  0:00 left"},
      {2048 * kMiB, 2048 * kMiB, 8.0, "100%  2048.0 of 2048.0 MiB  256.0 MiB/s  0:00 left"},
      {kMiB, 3 * 3600 * kMiB, 1.0, "  0%  1.0 of 10800.0 MiB  1.0 MiB/s  2:59:59 left"},
      {0, 0, 1.0, "100%  0.0 of 0.0 MiB"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(FormatProgress(row.done, row.total, row.seconds), row.line);
  }
}

// A terminal that keeps what is written to it, and how often.
class FakeTerminal final : public Stream {
 public:
  bool IsTerminal() override { return true; }
  int Columns() override { return columns; }
  void Write(std::string_view utf8) override {
    text += utf8;
    ++writes;
  }
  void Flush() override {}

  // What the screen's one line shows: the text after the last "\r", over what was before.
  std::string Screen() const {
    std::string screen;
    std::size_t col = 0;
    for (const char c : text) {
      if (c == '\r') {
        col = 0;
        continue;
      }
      if (col < screen.size()) {
        screen[col] = c;
      } else {
        screen += c;
      }
      ++col;
    }
    return screen.substr(0, screen.find_last_not_of(' ') + 1);
  }

  int columns = 0;
  std::string text;
  int writes = 0;
};

TEST(ProgressLine, DrawsAtMostTenTimesASecondInPlace) {
  FakeTerminal term;
  const auto t0 = ProgressLine::Clock::now();
  {
    ProgressLine line(term, "[1/2] ", t0);
    // 300 reports in 3 s: about 30 draws, never two within 100 ms.
    for (int i = 0; i <= 300; ++i) {
      line.Update(static_cast<std::uint64_t>(i) * kMiB, 300 * kMiB,
                  t0 + std::chrono::milliseconds(10 * i));
    }
    EXPECT_EQ(term.writes, 31);
    EXPECT_EQ(term.text.find('\n'), std::string::npos);
    EXPECT_EQ(term.Screen(), "[1/2] 100%  300.0 of 300.0 MiB  100.0 MiB/s  0:00 left");
  }
  // Gone when the line is: nothing left on the screen.
  EXPECT_EQ(term.Screen(), "");
}

TEST(ProgressLine, ClearsBeforeOtherTextAndRedrawsShorterLinesCleanly) {
  FakeTerminal term;
  const auto t0 = ProgressLine::Clock::now();
  ProgressLine line(term, "", t0);
  line.Update(100 * kMiB, 1000 * kMiB, t0 + std::chrono::seconds(1));
  line.Clear();
  EXPECT_EQ(term.Screen(), "");
  line.Clear();  // nothing shown: nothing written
  const int writes = term.writes;
  line.Clear();
  EXPECT_EQ(term.writes, writes);
  // A wide line, then a narrower one: nothing of the wide one stays behind.
  line.Update(999 * kMiB, 1000 * kMiB, t0 + std::chrono::seconds(1000));
  line.Update(kMiB, 1000 * kMiB, t0 + std::chrono::seconds(1001));
  EXPECT_EQ(term.Screen(), "  0%  1.0 of 1000.0 MiB  0.0 MiB/s  277:46:39 left");
}

TEST(ProgressLine, NeverWiderThanTheTerminal) {
  FakeTerminal term;
  term.columns = 20;
  const auto t0 = ProgressLine::Clock::now();
  ProgressLine line(term, "", t0);
  line.Update(500 * kMiB, 1000 * kMiB, t0 + std::chrono::seconds(1));
  EXPECT_EQ(term.Screen(), " 50%  500.0 of 1000");
}

}  // namespace
}  // namespace varnholt::cli
