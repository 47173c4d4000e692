// The line reader and writer over any bytes, any read size and any buffer size.
//
// Input: one byte for the reader's buffer size, one for the file's largest read, one for
// the writer's buffer size, one that says before which reads to ask the end test, then the
// file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cleaning/lines.h"
#include "cleaning/testing/memory_file_system.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/reference_model.h"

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

// For each of the first n lines: whether it ended in CR LF with no other CR in it.
std::vector<bool> CrLfFlags(std::string_view bytes, std::size_t n) {
  std::vector<bool> flags;
  std::size_t start = 0;
  while (flags.size() < n) {
    const std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      flags.push_back(false);  // the last line, without a line end
      break;
    }
    const std::string_view raw = bytes.substr(start, lf - start);
    flags.push_back(!raw.empty() && raw.find('\r') == raw.size() - 1);
    start = lf + 1;
  }
  return flags;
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
  FUZZ_CHECK(lines == varnholt::fuzz::SplitLines(bytes));
  auto again = fs.OpenForReading("f");
  FUZZ_CHECK(again.ok());
  varnholt::LineReader second(*again.value(), buffer_size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if ((end_tests >> (i % 8)) & 1) FUZZ_CHECK(!second.AtEnd());
    auto line = second.ReadLine();
    FUZZ_CHECK(line.ok() && line.value() == lines[i], lines[i]);
  }
  FUZZ_CHECK(second.AtEnd());

  // The same lines once more, mixing single reads with the bulk takes the cleaning run
  // uses for CR LF lines; the end-test byte seeds the choice of each step.
  const std::vector<bool> crlf = CrLfFlags(bytes, lines.size());
  auto third = fs.OpenForReading("f");
  FUZZ_CHECK(third.ok());
  varnholt::LineReader bulk(*third.value(), buffer_size);
  std::uint32_t choice = end_tests * 2654435761u + 1;
  std::size_t next = 0;
  while (next < lines.size()) {
    choice ^= choice << 13;
    choice ^= choice >> 17;
    choice ^= choice << 5;
    const unsigned step = choice % 4;
    if (step < 2) {
      auto line = bulk.ReadLine();
      FUZZ_CHECK(line.ok() && line.value() == lines[next], lines[next]);
      ++next;
      continue;
    }
    const bool through_empty = step == 3;
    const varnholt::CrLfLines taken = through_empty
                                          ? bulk.TakeCrLfLinesThroughEmpty()
                                          : bulk.TakeCrLfLines('[', varnholt::fuzz::IsSpawnHeader);
    FUZZ_CHECK(taken.count >= 0 && next + static_cast<std::size_t>(taken.count) <= lines.size());
    std::string expected_bytes;
    for (std::int64_t k = 0; k < taken.count; ++k, ++next) {
      FUZZ_CHECK(crlf[next], "a taken line did not end in CR LF alone: " + lines[next]);
      FUZZ_CHECK(through_empty || !varnholt::fuzz::IsSpawnHeader(lines[next]), lines[next]);
      FUZZ_CHECK(!through_empty || lines[next].empty() == (k == taken.count - 1), lines[next]);
      expected_bytes += lines[next] + "\r\n";
    }
    FUZZ_CHECK(taken.bytes == expected_bytes, std::string(taken.bytes));
  }
  FUZZ_CHECK(bulk.AtEnd());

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
