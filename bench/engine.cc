// The bulk pass alone, without the file system or the log: varnholt-engine-bench SAVE
// [MIB] [ROUNDS].
//
// The first MIB MiB of SAVE (default 256) are held in memory and cleaned ROUNDS times
// (default 4) as the run cleans them: each 256 KiB arrives in one buffer, copied there as a
// read would, and the bulk pass writes what it keeps through a LineWriter to a file that
// drops it. A section the bulk pass leaves to the line-by-line path is stepped over. The
// scan is the one the run would take; VARNHOLT_SCAN=sse2 or avx2 forces one, and the bench
// names the one it ran. Run it under `perf stat -e cycles:u,instructions:u` for the figures
// in docs/performance.md; it prints the bytes kept and the sections dropped, which must not
// change with the scan or the tree, and ONLY_COPY=1 times the copies alone, to take out of
// the figures.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/lines.h"
#include "cleaning/scan/scan.h"
#include "cleaning/stream_bulk.h"

namespace {

using varnholt::Status;

class Discard final : public varnholt::WritableFile {
 public:
  Status Append(std::string_view data) override {
    kept += data.size();
    return {};
  }
  Status Sync() override { return {}; }
  Status Close() override { return {}; }
  std::uint64_t kept = 0;
};

class Count final : public varnholt::DropSink {
 public:
  void Dropped(std::int64_t) override { ++dropped; }
  std::int64_t dropped = 0;
};

constexpr std::size_t kRead = std::size_t{256} << 10;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SAVE [MIB] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 4;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> save(mib << 20);
  const std::size_t n = std::fread(save.data(), 1, save.size(), f);
  std::fclose(f);
  const bool only_copy = std::getenv("ONLY_COPY") != nullptr;

  // The read buffer: room for a section that a read cut, and the scan's padding.
  std::vector<char> buffer(4 * kRead + 64);
  Discard out;
  Count drops;
  varnholt::LineScan scan;
  int handed_on = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    varnholt::LineWriter writer(out);
    std::size_t pos = 0, window = kRead;
    std::int64_t lines = 0;
    while (pos < n) {
      const std::size_t len = std::min(window, n - pos);
      std::memcpy(buffer.data(), save.data() + pos, len);
      if (only_copy) {
        pos += len;
        continue;
      }
      const varnholt::BulkStep step =
          varnholt::CleanInBulk({buffer.data(), len}, lines, scan, writer, drops);
      pos += step.taken;
      lines += step.lines;
      if (step.need_more) {
        if (pos + len >= n) break;  // the end of what is held: a part of a section
        window = step.taken == 0 ? std::min(2 * window, 4 * kRead) : kRead;
        continue;
      }
      // Left to the line-by-line path: stepped over, to the end of its section.
      const std::size_t end = std::string_view(save.data(), n).find("\r\n\r\n", pos);
      if (end == std::string_view::npos) break;
      pos = end + 4;
      ++handed_on;
    }
    if (!writer.Flush().ok()) return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("scan %s\n", scan.kernel().name);
  std::printf("kept %llu bytes, dropped %lld sections, %d left to the line-by-line path\n",
              static_cast<unsigned long long>(out.kept / static_cast<unsigned>(rounds)),
              static_cast<long long>(drops.dropped / rounds), handed_on / rounds);
  std::printf("%.3f s per GiB\n", seconds / rounds / (static_cast<double>(n) / (1 << 30)));
  return 0;
}
