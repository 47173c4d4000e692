// The progress line a person sees on a terminal while a save is read: percent, MiB done of
// the total, speed and time left, redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "command/console.h"

namespace varnholt::cli {

// The line for done bytes of total after seconds of reading, for example
// " 42%  860.2 of 2048.0 MiB  312.4 MiB/s  0:04 left". Speed and time left appear once
// there is enough of the run to tell them.
std::string FormatProgress(std::uint64_t done, std::uint64_t total, double seconds);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // label goes before each line (for example "[2/3] "); start is when the reading began.
  ProgressLine(Stream& out, std::string label, Clock::time_point start)
      : out_(out), label_(std::move(label)), start_(start) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Clear(); }

  // Shows how far the reading is, unless the line was drawn less than kInterval ago.
  void Update(std::uint64_t done, std::uint64_t total, Clock::time_point now);
  // Erases the line, if it is shown, leaving the cursor where the line began.
  void Clear();

 private:
  Stream& out_;
  const std::string label_;
  const Clock::time_point start_;
  bool drawn_ = false;
  Clock::time_point last_draw_;
  std::size_t shown_ = 0;  // columns the line takes on the screen; 0 when none is shown
};

}  // namespace varnholt::cli
