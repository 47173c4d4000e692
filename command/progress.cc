#include "command/progress.h"

#include <cinttypes>
#include <cstdio>

namespace varnholt::cli {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// Less than this much of a run tells too little of its speed.
constexpr double kMinSeconds = 0.2;

std::string Duration(double seconds) {
  const auto s = static_cast<std::uint64_t>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02u:%02u", s / 3600,
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  }
  return buf;
}

}  // namespace

std::string FormatProgress(std::uint64_t done, std::uint64_t total, double seconds) {
  if (done > total) total = done;
  // Rounded down, so that 100% means the whole save has been read.
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%3u%%  %.1f of %.1f MiB", percent,
                static_cast<double>(done) / kMiB, static_cast<double>(total) / kMiB);
  std::string line = buf;
  if (seconds >= kMinSeconds && done > 0) {
    const double speed = static_cast<double>(done) / seconds;  // bytes a second
    std::snprintf(buf, sizeof buf, "  %.1f MiB/s  %s left", speed / kMiB,
                  Duration(static_cast<double>(total - done) / speed).c_str());
    line += buf;
  }
  return line;
}

void ProgressLine::Update(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
  if (drawn_ && now - last_draw_ < kInterval) return;
  drawn_ = true;
  last_draw_ = now;
  std::string line =
      label_ + FormatProgress(done, total, std::chrono::duration<double>(now - start_).count());
  // A line wider than the terminal would wrap, and "\r" would then redraw only its tail.
  const int columns = out_.Columns();
  if (columns > 1 && line.size() >= static_cast<std::size_t>(columns)) {
    line.resize(static_cast<std::size_t>(columns) - 1);
  }
  const std::size_t width = line.size();
  // Spaces over what is left of a longer line before: no escape sequences, which not every
  // Windows console reads.
  if (shown_ > width) line.append(shown_ - width, ' ');
  out_.Write("\r" + line);
  out_.Flush();
  shown_ = width;
}

void ProgressLine::Clear() {
  if (shown_ == 0) return;
  out_.Write("\r" + std::string(shown_, ' ') + "\r");
  out_.Flush();
  shown_ = 0;
}

}  // namespace varnholt::cli
