// The byte rules by which a save's bytes become lines and lines become bytes.
//
// Reading: a line ends at LF; every CR is dropped (a CR before the LF belongs to the line
// end, any other CR is noise); the end of the file ends the last line; a read with no bytes
// left gives the empty line. Writing: the line's bytes, then CR LF. All other bytes, 0x1A
// included, are ordinary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cleaning/file_layer.h"

namespace varnholt {

inline constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 20;

// Whole lines that are written back exactly as they stand: each ends in CR LF and holds no
// other CR.
struct CrLfLines {
  std::string_view bytes;  // the lines with their line ends; valid until the next read
  std::int64_t count = 0;
};

class LineReader {
 public:
  explicit LineReader(ReadableFile& file, std::size_t buffer_size = kDefaultBufferSize);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its line end; valid until the next call. After a read error
  // every call returns that error.
  Result<std::string_view> ReadLine();

  // The longest run of lines from the read position that are already in the buffer, each
  // ending in CR LF with no other CR, and moves past them. A line whose first byte is lead
  // is offered to stops first; the run ends before a line it accepts. The run may be
  // empty; reading on with ReadLine gives the same lines one by one, so this is only a
  // faster way through the common case.
  CrLfLines TakeCrLfLines(char lead, bool (*stops)(std::string_view line));

  // The lines from the read position through the first empty line, when all of them are in
  // the buffer and are CR LF lines as above; otherwise nothing is taken.
  CrLfLines TakeCrLfLinesThroughEmpty();

  // True when no byte remains. May read ahead; a read error makes it false, so that the
  // caller's next ReadLine reports the error rather than the input ending early.
  bool AtEnd();

 private:
  bool Fill();  // false at the end of the file or on error (kept in status_)
  // Where a run of CR LF lines from the read position ends, and how many lines it holds.
  std::size_t ScanCrLfLines(char lead, bool (*stops)(std::string_view line),
                            std::int64_t& count) const;
  std::string_view WithoutCr(std::string_view line);

  ReadableFile& file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  Status status_;
  std::string assembled_;  // a line that spans buffer refills or loses CRs
};

class LineWriter {
 public:
  explicit LineWriter(WritableFile& file, std::size_t buffer_size = kDefaultBufferSize);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes line followed by CR LF. After a failure every call returns that failure.
  Status WriteLine(std::string_view line);
  // Writes bytes as they are: lines that already end in CR LF.
  Status WriteRaw(std::string_view bytes);
  // Hands everything buffered to the file.
  Status Flush();

 private:
  Status Put(std::string_view bytes);

  WritableFile& file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  Status status_;
};

}  // namespace varnholt
