// The byte rules by which a save's bytes become lines and lines become bytes.
//
// Reading: a line ends at LF; every CR is dropped (a CR before the LF belongs to the line
// end, any other CR is noise); the end of the file ends the last line; a read with no bytes
// left gives the empty line. Writing: the line's bytes, then CR LF. All other bytes, 0x1A
// included, are ordinary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cleaning/file_layer.h"
#include "cleaning/write_queue.h"

namespace varnholt {

// One read: small enough that what the scan looks at stays in the core's cache.
inline constexpr std::size_t kDefaultBufferSize = std::size_t{256} << 10;
// One write, of each of the writer's buffers.
inline constexpr std::size_t kWriteBufferSize = std::size_t{1} << 20;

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
  // Reads the lines of bytes held in memory, which must stay as they are while it reads and
  // have at least 63 readable bytes behind them. They are taken in place, as if read from a
  // file buffer_size bytes at a time: Buffered() shows no more of them than a file's reader
  // would hold, so that the cleaning goes the same ways as on a file.
  explicit LineReader(std::string_view bytes, std::size_t buffer_size = kDefaultBufferSize);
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
  // Takes n bytes of Buffered(), which must be whole lines (lines of them, as the caller
  // counted).
  void Skip(std::size_t n, std::int64_t lines) {
    pos_ += n;
    lines_taken_ += lines;
  }
  // Reads on behind what is buffered, when that is short enough to move to the front
  // (a part of a line or section that the bulk path wants whole). False at the end of the
  // file, on a read error (kept for ReadLine to report) or when too much is buffered.
  bool ReadMore();

  // True when no byte remains. May read ahead; a read error makes it false, so that the
  // caller's next ReadLine reports the error rather than the input ending early.
  bool AtEnd();

  // How many lines the calls above have taken whole, the empty line at the end of the file
  // included: a line that ReadStart took in part counts once the rest is taken. The save's
  // line numbers are this count, kept nowhere else.
  std::int64_t lines_taken() const { return lines_taken_; }

 private:
  bool Fill();  // false at the end of the file or on error (kept in status_)
  // Reads into the buffer behind the carried bytes and ends them with readable padding.
  bool ReadBlock();
  // Hands the rest of the current line to take in pieces, the runs of its bytes between CRs
  // as they lie in the buffer, and takes its LF. take returns false to stop before a piece:
  // Walk then returns false and the line stays where it stopped.
  template <typename Take>
  Result<bool> Walk(Take take);

  ReadableFile* file_;  // null: the bytes are in memory, up to held_end_
  std::size_t held_end_ = 0;
  std::size_t carry_;     // how many buffered bytes ReadMore moves to the front
  std::size_t capacity_;  // one read's size
  std::unique_ptr<char[]> storage_;
  char* buffer_;  // carry_ bytes, then the read area at a page boundary, then padding
  std::size_t pos_;
  std::size_t end_;
  bool eof_ = false;
  std::int64_t lines_taken_ = 0;
  Status status_;
  char start_[kStartRoom];
  std::string assembled_;  // the line ReadLine returns
};

// Fills one buffer while the file's write queue writes the others: one more buffer than the
// queue has writes in flight, taken in turn.
class LineWriter {
 public:
  explicit LineWriter(WritableFile& file, std::size_t buffer_size = kWriteBufferSize);
  // Writes into memory instead of a file: one buffer, of capacity bytes to begin with and
  // grown when a write needs more, which Written() shows and Clear() empties. Never fails.
  struct InMemory {
    std::size_t capacity;
  };
  explicit LineWriter(InMemory memory);
  // A write still under way reads from the buffers: they live until it is done.
  ~LineWriter() {
    if (queue_) (void)queue_->Settle();
  }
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
  // Writes everything buffered to the file, and waits until it has been.
  Status Flush();

  // Writes bytes as they are, after what is buffered, straight from where they lie: the
  // caller keeps them as they are until pushes() has grown by InFlight(), or Settle or Flush
  // has returned. Not for a writer in memory.
  Status Lend(std::string_view bytes);
  // Waits until every write handed on is done (what is still buffered stays); the first
  // failure, which stays.
  Status Settle();
  // How many writes have been handed to the file's queue, and how many of them may be under
  // way at once.
  std::uint64_t pushes() const { return pushes_; }
  int InFlight() const { return queue_ ? queue_->InFlight() : 1; }

  // For a writer in memory: what has been written since the last Clear().
  std::string_view Written() const { return {buffers_[0].get(), used_}; }
  void Clear() { used_ = 0; }

 private:
  Status Put(std::string_view bytes);
  Status Hand();  // starts writing the full buffer and goes on with the next one
  Status Push(std::string_view data) {
    ++pushes_;
    return queue_->Push(data);
  }
  void Grow(std::size_t need);  // in memory: room for need bytes in all

  std::optional<WriteQueue> queue_;  // none for a writer in memory
  std::uint64_t pushes_ = 0;
  static constexpr int kMostBuffers = WriteQueue::kInFlight + 1;
  std::unique_ptr<char[]> buffers_[kMostBuffers];
  int rotation_ = 2;  // how many are taken in turn: one more than the writes in flight
  int active_ = 0;
  std::size_t capacity_;
  std::size_t used_ = 0;
  Status status_;
};

}  // namespace varnholt
