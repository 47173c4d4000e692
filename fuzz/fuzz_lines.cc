// The line reader and writer (from a file and from memory), the bulk pass, and the cleaning in
// chunks, over any bytes, any read size and any buffer size.
//
// Input: one byte for the reader's buffer size, one for the file's largest read, one for
// the writer's buffer size, one that says before which reads to ask the end test, then the
// file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cleaning/lines.h"
#include "cleaning/scan/scan.h"
#include "cleaning/stream_bulk.h"
#include "cleaning/stream_chunks.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/reference_model.h"
#include "fuzz/fuzz_input.h"

namespace {

using varnholt::fuzz::FuzzInput;

std::string WithoutCr(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c != '\r') out += c;
  }
  return out;
}

std::size_t CountLf(std::string_view bytes) {
  std::size_t n = 0;
  for (char c : bytes) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::size_t buffer_size = input.Size();
  const std::size_t max_read = input.Size();
  const std::size_t writer_buffer = input.Size();
  const std::uint8_t end_tests = input.Byte();
  const std::string bytes(input.Rest());

  varnholt::testing::MemoryFileSystem fs;
  fs.set_max_read(max_read);
  fs.Put("f", bytes);
  auto file = fs.OpenForReading("f");
  FUZZ_CHECK(file.ok());
  varnholt::LineReader reader(*file.value(), buffer_size);

  std::vector<std::string> lines;
  while (!reader.AtEnd()) {
    auto line = reader.ReadLine();
    FUZZ_CHECK(line.ok());
    lines.emplace_back(line.value());
  }
  // Past the end every read is the empty line and the end test stays true.
  for (int i = 0; i < 2; ++i) {
    auto line = reader.ReadLine();
    FUZZ_CHECK(line.ok() && line.value().empty());
    FUZZ_CHECK(reader.AtEnd());
  }

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i].find_first_of("\r\n") == std::string::npos, lines[i]);
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  if (!bytes.empty() && bytes.back() == '\n') joined += '\n';
  FUZZ_CHECK(joined == WithoutCr(bytes), joined);
  // Every LF ends a line; whatever follows the last one (if anything) is one more.
  const std::size_t tail = bytes.size() - (bytes.rfind('\n') + 1);
  FUZZ_CHECK(lines.size() == CountLf(bytes) + (tail > 0 ? 1 : 0));

  // The same lines again, now asking the end test only before some reads, as the cleaning
  // run does inside a section; and as the plain split of the whole input gives them.
  FUZZ_CHECK(lines == varnholt::reference::SplitLines(bytes));
  auto again = fs.OpenForReading("f");
  FUZZ_CHECK(again.ok());
  varnholt::LineReader second(*again.value(), buffer_size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if ((end_tests >> (i % 8)) & 1) FUZZ_CHECK(!second.AtEnd());
    auto line = second.ReadLine();
    FUZZ_CHECK(line.ok() && line.value() == lines[i], lines[i]);
  }
  FUZZ_CHECK(second.AtEnd());
  // And from the bytes held in memory, taken in place a buffer's worth at a time.
  std::string held_bytes = bytes;
  held_bytes.append(64, '\0');
  varnholt::LineReader in_memory(std::string_view(held_bytes.data(), bytes.size()), buffer_size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if ((end_tests >> (i % 8)) & 1) FUZZ_CHECK(!in_memory.AtEnd());
    auto line = in_memory.ReadLine();
    FUZZ_CHECK(line.ok() && line.value() == lines[i], lines[i]);
  }
  FUZZ_CHECK(in_memory.AtEnd());

  // The same lines taken as the run takes them, in pieces: a start judged and the rest
  // copied through, copied or dropped whole, or appended whole within a bound (and the rest
  // copied through where the line is longer); written back, each is the line and CR LF.
  auto third = fs.OpenForReading("f");
  auto copied = fs.CreateNew("copied", "");
  FUZZ_CHECK(third.ok() && copied.ok());
  std::string copied_want;
  {
    varnholt::LineReader pieces(*third.value(), buffer_size);
    varnholt::LineWriter writer(*copied.value(), writer_buffer);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::size_t max = (i * 7 + end_tests) % (varnholt::LineReader::kStartRoom + 1);
      std::size_t taken = 0;  // of the line, before the copy through
      switch ((i + end_tests) % 4) {
        case 0: {
          const std::size_t n = std::max<std::size_t>(max, 1);  // at least a byte
          auto start = pieces.ReadStart(n);
          FUZZ_CHECK(start.ok() && start.value().whole == (line.size() <= n));
          FUZZ_CHECK(start.value().bytes == std::string_view(line).substr(0, n), line);
          if (start.value().whole) {
            FUZZ_CHECK(writer.WriteLine(start.value().bytes).ok());
            copied_want += line + "\r\n";
            continue;
          }
          FUZZ_CHECK(writer.WriteRaw(start.value().bytes).ok());
          taken = n;
          break;
        }
        case 1: {
          std::string held = "x";
          auto whole = pieces.AppendLine(held, max);
          FUZZ_CHECK(whole.ok() && whole.value() == (line.size() <= max));
          FUZZ_CHECK(held.size() <= max + 1 && line.starts_with(held.substr(1)), held);
          if (whole.value()) {
            FUZZ_CHECK(held.substr(1) == line, held);
            FUZZ_CHECK(writer.WriteLine(line).ok());
            copied_want += line + "\r\n";
            continue;
          }
          FUZZ_CHECK(writer.WriteRaw(held.substr(1)).ok());
          taken = held.size() - 1;
          break;
        }
        case 2: {
          const varnholt::LineCopy dropped = pieces.CopyLine(nullptr);
          FUZZ_CHECK(dropped.read.ok() && dropped.write.ok() && dropped.size == line.size());
          continue;
        }
        default:
          break;
      }
      const varnholt::LineCopy rest = pieces.CopyLine(&writer);
      FUZZ_CHECK(rest.read.ok() && rest.write.ok() && rest.size == line.size() - taken);
      copied_want += line + "\r\n";
    }
    FUZZ_CHECK(pieces.AtEnd());
    FUZZ_CHECK(writer.Flush().ok());
  }
  FUZZ_CHECK(fs.Get("copied") == copied_want);

  // The bulk pass over the input as one buffer, on every scan this CPU runs: what it takes is
  // whole lines holding whole sections, cleaned as the plain reference cleans them; what it
  // stops before is a spawn header (a section it cannot judge here) unless it ran out of lines.
  std::string padded = bytes;
  padded.append(64, '\0');
  std::string first_out;
  bool first = true;
  for (const varnholt::ScanKernel* kernel : varnholt::ScanKernels()) {
    if (!kernel->supported()) continue;
    const std::string name = std::string("bulk-") + kernel->name;
    auto sink = fs.CreateNew(name, "");
    FUZZ_CHECK(sink.ok());
    varnholt::LineWriter writer(*sink.value(), writer_buffer);
    varnholt::LineScan scan(*kernel);
    struct : varnholt::DropSink {
      void Dropped(std::int64_t line) override { lines.push_back(line); }
      std::vector<std::int64_t> lines;
    } drops;
    const varnholt::BulkStep step =
        varnholt::CleanInBulk({padded.data(), bytes.size()}, 0, scan, writer, drops);
    FUZZ_CHECK(step.status.ok() && writer.Flush().ok());
    FUZZ_CHECK(step.taken <= bytes.size() && (step.taken == 0 || bytes[step.taken - 1] == '\n'));
    const std::string_view taken(bytes.data(), step.taken);
    FUZZ_CHECK(step.lines == static_cast<std::int64_t>(CountLf(taken)));
    const std::string out = fs.Get(name).value_or("");
    if (!taken.empty()) {
      const varnholt::reference::Cleaned want = varnholt::reference::CleanReference(taken);
      FUZZ_CHECK(out == want.bytes, out);
      FUZZ_CHECK(drops.lines == want.dropped);
    } else {
      FUZZ_CHECK(out.empty() && drops.lines.empty());
    }
    const std::string_view rest = std::string_view(bytes).substr(step.taken);
    const std::size_t lf = rest.find('\n');
    if (lf != std::string_view::npos) {
      FUZZ_CHECK(varnholt::reference::IsSpawnHeader(WithoutCr(rest.substr(0, lf))),
                 "the bulk pass stopped before a line that is no spawn header");
    }
    if (first) {
      first_out = out;
      first = false;
    } else {
      FUZZ_CHECK(out == first_out, "the scans disagree");
    }
  }

  // Cut into chunks of the reader's buffer size wherever the bytes allow and cleaned on three
  // threads, the whole input comes out as the plain reference cleans it.
  {
    auto whole = fs.OpenForReading("f");
    auto sink = fs.CreateNew("chunks", "");
    FUZZ_CHECK(whole.ok() && sink.ok());
    struct : varnholt::DropSink {
      void Dropped(std::int64_t line) override { lines.push_back(line); }
      std::vector<std::int64_t> lines;
    } drops;
    varnholt::StreamOptions options;
    options.threads = 3;
    options.chunk_bytes = buffer_size;
    varnholt::LineWriter writer(*sink.value(), writer_buffer);
    const varnholt::StreamEnd end = varnholt::CleanSave(*whole.value(), writer, drops, options);
    FUZZ_CHECK(end.read.ok() && end.write.ok() && writer.Flush().ok());
    const varnholt::reference::Cleaned want = varnholt::reference::CleanReference(bytes);
    const std::string out = fs.Get("chunks").value_or("");
    FUZZ_CHECK(out == want.bytes, out);
    FUZZ_CHECK(drops.lines == want.dropped);
  }

  // Written back, every line ends in CR LF and nothing else changes.
  auto out = fs.CreateNew("g", "");
  FUZZ_CHECK(out.ok());
  {
    varnholt::LineWriter writer(*out.value(), writer_buffer);
    for (const std::string& line : lines) FUZZ_CHECK(writer.WriteLine(line).ok());
    FUZZ_CHECK(writer.Flush().ok());
  }
  std::string expected;
  for (const std::string& line : lines) expected += line + "\r\n";
  FUZZ_CHECK(fs.Get("g") == expected);
  return 0;
}
