// The byte rules by which a save's bytes become lines and lines become bytes.
//
// Reading: a line ends at LF; every CR is dropped (a CR before the LF belongs to the line
// end, any other CR is noise); the end of the file ends the last line; a read with no bytes
// left gives the empty line. Writing: the line's bytes, then CR LF. All other bytes, 0x1A
// included, are ordinary.
//
// Most lines of a save already end in CR LF and hold no other CR; they go out as they came
// in, less the other CRs, which the copy leaves out as it goes. The scan finds, a block of
// 64 bytes at a time, the few places that need more than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cleaning/file_layer.h"

namespace varnholt {

// One read: small enough that what the scan looks at stays in the core's cache.
inline constexpr std::size_t kDefaultBufferSize = std::size_t{256} << 10;
// One write, of each of the writer's two buffers.
inline constexpr std::size_t kWriteBufferSize = std::size_t{1} << 20;

// What a scan of whole blocks of 64 bytes finds, bit i standing for the block's byte i.
struct ScanBlock {
  std::uint64_t lf = 0;      // the LFs
  std::uint64_t events = 0;  // a line that may be the one looked for (it begins with the
                             // lead byte and has its CR LF right after length bytes), an LF
                             // after anything but a CR, or the byte after a CR that is not
                             // before an LF; where the scan drops such CRs, only in a line
                             // that begins with the lead byte or a CR (only such a line can
                             // be the one looked for once its CRs are gone)
  std::uint64_t drop = 0;    // where the scan drops them, the CRs before anything but an
                             // LF: the copy leaves them out (elsewhere zero)
  std::uint64_t marks = 0;   // lines that a section's scan looks at: those beginning with a
                             // CR (the empty line ends a section), "[" alone, or "MORE1="
                             // (only its "M" and "=" tested: they are few enough to check)
  std::uint64_t lines = 0;   // LFs in the blocks before this one
};

// The bits set in a block's mask; std::popcount would call into the runtime on baseline
// x86-64.
inline int CountBits(std::uint64_t m) {
  m = m - ((m >> 1) & 0x5555555555555555ull);
  m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((m * 0x0101010101010101ull) >> 56);
}

// The blocks of a run of bytes that begins a line, scanned as far as they are asked for:
// usually the whole run in one sweep, but a caller that stops early pays for little more
// than it looked at.
class LineScan {
 public:
  // bytes must stay valid while the scan is used, and at least 63 bytes beyond its end must
  // be readable (their values do not matter: callers never look past the end). length:
  // 1 to 62.
  void Reset(std::string_view bytes, char lead, unsigned length);
  const ScanBlock& Block(std::size_t index) {
    if (index >= scanned_) Extend(index);
    return blocks_[index];
  }
  // Scans at least through block index; the blocks before the returned index (at most
  // block_count()) can then be read from blocks() directly.
  std::size_t Ready(std::size_t index) {
    if (index >= scanned_) Extend(index);
    return scanned_;
  }
  const ScanBlock* blocks() const { return blocks_.get(); }
  std::size_t block_count() const { return (size_ + 63) / 64; }

  // Where the scan drops CRs (DropsCrs), copies the bytes from..to of the scanned run to out,
  // less those the drop masks name, and returns how many it wrote. out has room for
  // to - from bytes and kCopySlack more, which the copy may overwrite.
  std::size_t CopyKept(std::size_t from, std::size_t to, char* out);
  static constexpr std::size_t kCopySlack = 64;

  // The scan takes the widest path this CPU has: AVX-512 (BW and VBMI2, with BMI2), AVX2
  // (both with POPCNT), else the x86-64 baseline, SSE2 (elsewhere, plain C++). Tests limit
  // it, to check every path on one machine. Only the widest path drops CRs (see
  // ScanBlock::drop), when the bytes scanned or copied since the Reset before held one (a new
  // scan assumes so), unless tests forbid it: its copy packs a block's kept bytes together at
  // once. Elsewhere every such CR is an event, and the copy is a plain one.
  enum class Path { kBaseline, kAvx2, kAvx512 };
  static void LimitPath(Path widest);
  static Path PathInUse();
  static void AllowDrops(bool allowed);
  // Whether this scan, since Reset, drops them.
  bool DropsCrs() const { return drops_; }

 private:
  void Extend(std::size_t index);

  const char* data_ = nullptr;
  Path path_ = Path::kBaseline;
  bool drops_ = false;
  std::size_t size_ = 0;
  char lead_ = 0;
  unsigned length_ = 1;
  std::size_t scanned_ = 0;
  std::uint64_t carry_cr_ = 0, carry_lf_ = 1, lines_ = 0, carry_chosen_ = 0;
  // Not zero once the bytes scanned (where nothing is dropped) or copied (where CRs are)
  // held a CR not before an LF.
  std::uint64_t strays_ = 1;
  std::unique_ptr<ScanBlock[]> blocks_;
  std::size_t capacity_ = 0;
};

class LineWriter;

// What a line copied through came to: its bytes without its CRs, or which side failed.
struct LineCopy {
  std::uint64_t size = 0;
  Status read;   // a failed read, or
  Status write;  // a failed write: the copy stopped there
};

// Reads a save's lines. However long a line is, the reader holds no more of it than one
// buffer: the calls that take a line hold at most what their caller asks for, and the rest
// goes through in pieces. After a read error every call returns that error.
class LineReader {
 public:
  explicit LineReader(ReadableFile& file, std::size_t buffer_size = kDefaultBufferSize);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its line end, held whole however long it is; valid until the
  // next call. For tests, and callers that bound their input otherwise.
  Result<std::string_view> ReadLine();

  // The start of the next line without its CRs: at most max bytes (max: 1 to kStartRoom),
  // the whole line when it ends there. Otherwise the rest of the line is left for CopyLine,
  // so that a caller judges a line by its start and need not hold the rest.
  struct Start {
    std::string_view bytes;  // valid until the next call
    bool whole = false;
  };
  static constexpr std::size_t kStartRoom = 64;
  Result<Start> ReadStart(std::size_t max);
  // Copies the next line (or the rest of one that ReadStart took in part) to out without its
  // CRs, a buffer at a time, then CR LF; a null out drops it.
  LineCopy CopyLine(LineWriter* out);
  // Appends the next line without its CRs to out and returns true, unless it has more than
  // max bytes: then false, with no more than max of them appended and the rest left unread
  // (a caller gives up on such a line).
  Result<bool> AppendLine(std::string& out, std::size_t max);

  // The bytes read but not yet taken, beginning with a line; valid until the next read. At
  // least 63 bytes beyond its end are readable, so that it can be scanned in whole blocks.
  std::string_view Buffered() const { return {buffer_ + pos_, end_ - pos_}; }
  // Takes n bytes of Buffered(), which must be whole lines.
  void Skip(std::size_t n) { pos_ += n; }
  // Reads on behind what is buffered, when that is short enough to move to the front
  // (a part of a line or section that the bulk path wants whole). False at the end of the
  // file, on a read error (kept for ReadLine to report) or when too much is buffered.
  bool ReadMore();

  // True when no byte remains. May read ahead; a read error makes it false, so that the
  // caller's next ReadLine reports the error rather than the input ending early.
  bool AtEnd();

 private:
  bool Fill();  // false at the end of the file or on error (kept in status_)
  // Reads into the buffer behind the carried bytes and ends them with readable padding.
  bool ReadBlock();
  // Hands the rest of the current line to take in pieces, the runs of its bytes between CRs
  // as they lie in the buffer, and takes its LF. take returns false to stop before a piece:
  // Walk then returns false and the line stays where it stopped.
  template <typename Take>
  Result<bool> Walk(Take take);

  ReadableFile& file_;
  std::size_t carry_;     // how many buffered bytes ReadMore moves to the front
  std::size_t capacity_;  // one read's size
  std::unique_ptr<char[]> storage_;
  char* buffer_;  // carry_ bytes, then the read area at a page boundary, then padding
  std::size_t pos_;
  std::size_t end_;
  bool eof_ = false;
  Status status_;
  char start_[kStartRoom];
  std::string assembled_;  // the line ReadLine returns
};

// Fills one buffer while the file writes the other (see WritableFile::AppendSoon).
class LineWriter {
 public:
  explicit LineWriter(WritableFile& file, std::size_t buffer_size = kWriteBufferSize);
  // A write still under way reads from the buffers: they live until it is done.
  ~LineWriter() { (void)file_.Settle(); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes line followed by CR LF. After a failure every call returns that failure.
  Status WriteLine(std::string_view line);
  // Writes bytes as they are: lines that already end in CR LF.
  Status WriteRaw(std::string_view bytes) {
    if (bytes.size() <= capacity_ - used_ && status_.ok()) {
      if (!bytes.empty()) std::memcpy(buffers_[active_].get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return {};
    }
    return Put(bytes);
  }
  // Room at Tail() for n more bytes (at most capacity()), and LineScan::kCopySlack scratch
  // bytes behind them; the full buffer is handed to the file first when need be. The bytes
  // put there count once Commit says how many they are.
  Status MakeRoom(std::size_t n) {
    if (n <= capacity_ - used_ && status_.ok()) return {};
    if (Status s = Hand(); !s.ok()) return s;
    return status_;
  }
  char* Tail() { return buffers_[active_].get() + used_; }
  void Commit(std::size_t n) { used_ += n; }
  std::size_t capacity() const { return capacity_; }

  // Writes everything buffered to the file, and waits until it has been.
  Status Flush();

 private:
  Status Put(std::string_view bytes);
  Status Hand();  // starts writing the full buffer and goes on with the other one

  WritableFile& file_;
  std::unique_ptr<char[]> buffers_[2];
  int active_ = 0;
  std::size_t capacity_;
  std::size_t used_ = 0;
  Status status_;
};

}  // namespace varnholt
