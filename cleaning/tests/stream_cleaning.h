// What the stream cleaner's tests share: a cleaning of an in-memory save, what it came to,
// and the fixture that runs each test once per scan kernel.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/lines.h"
#include "cleaning/scan/scan.h"
#include "cleaning/scan/tests/scan_paths.h"
#include "cleaning/stream.h"
#include "cleaning/stream_chunks.h"
#include "cleaning/testing/memory_file_system.h"

namespace varnholt::stream_testing {

using Drops = std::vector<std::int64_t>;

inline const std::string H = "[WORLDITEM I_WORLDGEM_BIT]";
inline const std::string kH = H + "\r\n";

class Recorded final : public DropSink {
 public:
  void Dropped(std::int64_t header_line) override { lines.push_back(header_line); }
  Drops lines;
};

// What a cleaning came to.
struct Cleaned {
  StreamEnd end;
  std::string bytes;
  Drops drops;
};

// save cleaned from an in-memory file read at most max_read bytes at a time, into an
// in-memory file; with threads above 1 in chunks of chunk_bytes on that many threads
// (CleanSave), reading as CleanSave does.
inline Cleaned Clean(const std::string& save, std::size_t max_read,
                     std::size_t buffer = kDefaultBufferSize,
                     std::uint32_t held_section_mib = kHeldSectionMiB, int threads = 1,
                     std::size_t chunk_bytes = 0) {
  testing::MemoryFileSystem fs;
  fs.Put("in", save);
  fs.set_max_read(max_read);
  Result<std::unique_ptr<ReadableFile>> in = fs.OpenForReading("in");
  Result<std::unique_ptr<WritableFile>> out = fs.CreateNew("out", "");
  EXPECT_TRUE(in.ok() && out.ok());
  Cleaned c;
  Recorded drops;
  {
    LineReader reader(*in.value(), buffer);
    LineWriter writer(*out.value(), 4096);
    StreamOptions options;
    options.held_section_mib = held_section_mib;
    options.threads = threads;
    options.chunk_bytes = chunk_bytes;
    c.end = threads > 1 ? CleanSave(*in.value(), writer, drops, options)
                        : CleanStream(reader, writer, drops, options);
    if (c.end.read.ok() && c.end.write.ok()) c.end.write = writer.Flush();
  }
  c.bytes = fs.Get("out").value_or("");
  c.drops = drops.lines;
  return c;
}

// Every test here runs once per scan kernel, that kernel forced for every scan the cleaner
// makes.
class StreamPaths : public testing::ScanPaths {
 protected:
  void SetUp() override {
    testing::ScanPaths::SetUp();
    if (!IsSkipped()) ForceScanKernel(GetParam());
  }
  void TearDown() override { ForceScanKernel(nullptr); }
};

inline std::string Crlf(const std::string& lf_text) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// n lines "K<i>=<i>" (one per line, LF ends).
inline std::string Body(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  return out;
}

}  // namespace varnholt::stream_testing
