#include "cleaning/stream_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/testing/reference_model.h"
#include "cleaning/tests/stream_cleaning.h"

namespace varnholt {
namespace {

using namespace stream_testing;  // NOLINT: the tests' shared parts

// The save as a file: at most max_read bytes a read, and a read that would reach past
// fail_at (when given) gets the bytes before it, the next one a failed read.
class SaveFile final : public ReadableFile {
 public:
  SaveFile(std::string_view bytes, std::size_t max_read,
           std::size_t fail_at = std::string_view::npos)
      : bytes_(bytes), max_read_(max_read), fail_at_(fail_at) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    ++reads_;
    most_asked_ = std::max(most_asked_, n);
    if (at_ == fail_at_) return Status::Error(ErrorKind::kIo, 5, "save");
    const std::size_t end = std::min(bytes_.size(), fail_at_);
    const std::size_t k = std::min({n, max_read_, end - at_});
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }
  Result<FileStamp> Stamp() override { return FileStamp{}; }
  Status Close() override { return {}; }

  std::size_t most_asked() const { return most_asked_; }

 private:
  std::string_view bytes_;
  std::size_t max_read_, fail_at_;
  std::size_t at_ = 0, reads_ = 0, most_asked_ = 0;
};

// The cleaned bytes, and the size of each write that brought them.
class Written final : public WritableFile {
 public:
  Status Append(std::string_view data) override {
    bytes.append(data);
    writes.push_back(data.size());
    return {};
  }
  Status Sync() override { return {}; }
  Status Close() override { return {}; }

  std::string bytes;
  std::vector<std::size_t> writes;
};

struct Way {
  int threads;              // 1: the one cleaner
  std::size_t chunk_bytes;  // what a chunk is read to before it is cut
  std::size_t max_read;
};

struct Outcome {
  Cleaned cleaned;
  std::vector<std::size_t> writes;
  std::size_t most_asked = 0;
};

Outcome CleanedSave(const std::string& save, const Way& way,
                    std::size_t fail_at = std::string_view::npos,
                    std::uint32_t held_section_mib = kHeldSectionMiB) {
  SaveFile in(save, way.max_read, fail_at);
  Written out;
  Recorded drops;
  Outcome run;
  {
    LineWriter writer(out, 64);
    StreamOptions options;
    options.threads = way.threads;
    options.chunk_bytes = way.chunk_bytes;
    options.held_section_mib = held_section_mib;
    run.cleaned.end = CleanSave(in, writer, drops, options);
    if (run.cleaned.end.read.ok() && run.cleaned.end.write.ok()) {
      run.cleaned.end.write = writer.Flush();
    }
  }
  run.cleaned.bytes = out.bytes;
  run.cleaned.drops = drops.lines;
  run.writes = out.writes;
  run.most_asked = in.most_asked();
  return run;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sections of every kind one after the other, kept and broken, ended by empty lines.
std::string Sections(int n) {
  std::string s = "[HEAD]\r\nK=V\r\n\r\n";
  for (int i = 0; i < n; ++i) {
    s += kH + Crlf(Body(i % 5)) + (i % 3 ? "MORE1=1\r\n" : "") + "\r\n";
    if (i % 4 == 0) s += "[CHAR]\r\nNAME=A\r\n\r\n";
  }
  return s;
}

struct SaveCase {
  const char* name;
  std::string save;
};

std::vector<SaveCase> Saves() {
  return {
      {"sections ended by empty lines", Sections(60)},
      {"empty lines of CRs alone, and a stray CR before an LF",
       Repeat(kH + "K=1\r\r\n\r\r\r\n" + kH + "MORE1=2\r\n\r\n\r\n", 40)},
      // No empty line anywhere: nothing to cut at, the one cleaner takes it all.
      {"no empty line at all", Repeat(kH + "K=1\r\nMORE1=\r\n" + kH + "K=2\r\n", 80)},
      // Where a naive cut would fall, a header's scan is still looking for MORE1, or a long
      // section runs on past its scanned lines.
      {"a header's scan and a long section past any chunk's size",
       Sections(10) + kH + Crlf(Body(19)) + "MORE1=1\r\n" + Crlf(Body(40)) + "\r\n" + kH +
           Crlf(Body(45)) + "\r\n" + Sections(10)},
      {"a stretch with no empty line between sections",
       Sections(20) + Repeat("K=V\r\n", 300) + Sections(20)},
      {"LF line ends: every line grows by its CR", Repeat(kH + "MORE1=1\n\n" + kH + "K\n\n", 50)},
      {"ends just after an empty line", Sections(30) + "\r\n\r\n"},
      {"ends without a line end", Sections(30) + kH + "K=1"},
      {"ends in the middle of a header's scan", Sections(30) + kH + Crlf(Body(5))},
      {"empty lines alone", Repeat("\r\n", 500)},
      {"the empty save", ""},
  };
}

// Each save cleaned in chunks of many sizes, on two and three threads, read in pieces of every
// size, comes out as the one cleaner makes it: the same bytes, the same drops and lines.
TEST(CleanSaveInChunks, CleansEverySaveAsTheOneCleanerDoes) {
  for (const SaveCase& c : Saves()) {
    const Cleaned want = CleanedSave(c.save, {1, 0, std::size_t{1} << 20}).cleaned;
    ASSERT_EQ(want.bytes, reference::CleanReference(c.save).bytes) << c.name;
    for (const Way& way : {Way{2, 1, 1 << 20}, Way{3, 7, 1 << 20}, Way{3, 64, 61}, Way{2, 300, 1},
                           Way{3, 1000, 1 << 20}, Way{3, 4096, 97}}) {
      const Cleaned got = CleanedSave(c.save, way).cleaned;
      const std::string how = std::string(c.name) + ", " + std::to_string(way.threads) +
                              " threads, chunks of " + std::to_string(way.chunk_bytes) +
                              ", reads of " + std::to_string(way.max_read);
      ASSERT_TRUE(got.end.read.ok() && got.end.write.ok()) << how;
      ASSERT_EQ(got.bytes, want.bytes) << how;
      ASSERT_EQ(got.drops, want.drops) << how;
    }
  }
}

// The chunks are cleaned apart and handed to the writer whole (a write each, not the writer's
// buffers), and no read asks for more than the one cleaner's reader would.
TEST(CleanSaveInChunks, ChunksGoToTheWriterWholeAndTheReadsStayAsLarge) {
  const std::string save = Sections(400);
  const Outcome one = CleanedSave(save, {1, 0, std::size_t{1} << 20});
  const Outcome chunks = CleanedSave(save, {3, 4096, std::size_t{1} << 20});
  ASSERT_EQ(chunks.cleaned.bytes, one.cleaned.bytes);
  // The one cleaner's writes are its 64-byte buffers, or the runs between two of the pass's
  // events (each section's header is one); a chunk's take its cleaned bytes at once.
  EXPECT_LT(*std::max_element(one.writes.begin(), one.writes.end()), 1024u);
  EXPECT_GT(*std::max_element(chunks.writes.begin(), chunks.writes.end()), 2048u);
  EXPECT_LE(chunks.most_asked, kDefaultBufferSize);
  const Outcome big = CleanedSave(Sections(40000), {3, 0, std::size_t{1} << 20});
  EXPECT_LE(big.most_asked, kDefaultBufferSize);
  EXPECT_GT(big.writes.size(), 1u);
}

// A read that fails partway, wherever it falls among the chunks, fails the cleaning as it
// fails the one cleaner: the same error, and the same sections told before it.
TEST(CleanSaveInChunks, AFailedReadEndsItAsItEndsTheOneCleaner) {
  const std::string save = Sections(300);
  for (std::size_t fail_at = 0; fail_at < save.size(); fail_at += 997) {
    const Outcome one = CleanedSave(save, {1, 0, 4096}, fail_at);
    ASSERT_FALSE(one.cleaned.end.read.ok());
    for (const Way& way : {Way{3, 500, 4096}, Way{2, 2000, 333}}) {
      const Outcome got = CleanedSave(save, way, fail_at);
      ASSERT_FALSE(got.cleaned.end.read.ok()) << fail_at;
      EXPECT_EQ(got.cleaned.end.read.kind(), ErrorKind::kIo) << fail_at;
      ASSERT_EQ(got.cleaned.drops, one.cleaned.drops) << "failed at " << fail_at;
      // What was written is a beginning of the whole save's cleaned bytes.
      const Cleaned whole = CleanedSave(save, way).cleaned;
      ASSERT_EQ(whole.bytes.compare(0, got.cleaned.bytes.size(), got.cleaned.bytes), 0);
    }
  }
}

// A section held past the bound inside a chunk fails the cleaning as a read does, after the
// same drops, just as it fails the one cleaner.
TEST(CleanSaveInChunks, ASectionHeldPastTheBoundFailsInAChunkToo) {
  const std::string line(60 << 10, 'x');
  std::string big = kH;
  for (int i = 0; i < 20; ++i) big += line + "\r\n";
  const std::string save = Sections(2000) + big + "\r\n" + Sections(50);
  const Outcome one = CleanedSave(save, {1, 0, std::size_t{1} << 20}, std::string_view::npos, 1);
  ASSERT_EQ(one.cleaned.end.read.kind(), ErrorKind::kTooLarge);
  for (const Way& way : {Way{3, 0, std::size_t{1} << 20}, Way{2, 100 << 10, 4096}}) {
    const Outcome got = CleanedSave(save, way, std::string_view::npos, 1);
    EXPECT_EQ(got.cleaned.end.read.kind(), ErrorKind::kTooLarge) << way.chunk_bytes;
    EXPECT_EQ(got.cleaned.drops, one.cleaned.drops) << way.chunk_bytes;
  }
}

}  // namespace
}  // namespace varnholt
