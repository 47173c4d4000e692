// The whole cleaning run over any save, on the in-memory file layer.
//
// Input: a flags byte (bit 0: token mode, see ExpandTokens; bit 1: no hard links; bit 2: an
// old backup exists; bit 3: an interrupted run left its temporary file; bits 4 and 5: how
// many steps narrower than the widest this CPU runs the scan is), a byte for the file's
// largest read, then the save's bytes.
//
// What must hold, checked first from the input alone and the log, then against the plain
// reference cleaner: the cleaned copy is the input's lines in order with whole spawn
// sections taken out, and only those the log names; the log's count matches its lines; the
// backup is the input; nothing else is left in the folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cleaning/run.h"
#include "cleaning/scan/scan.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/testing/reference_model.h"
#include "fuzz/fuzz_input.h"

namespace {

using varnholt::fuzz::Broken;
using varnholt::fuzz::FuzzInput;
using varnholt::reference::Span;

constexpr std::string_view kFound = "Найден spawn в строка [";
constexpr std::string_view kRemoved = "]: удалён.";
constexpr std::string_view kTotal = "Всего битых: ";

// The cleaned file's lines; every line must end in CR LF and hold no other CR or LF.
std::vector<std::string> CrlfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    FUZZ_CHECK(end != std::string::npos, "the cleaned copy does not end in CR LF");
    std::string line = bytes.substr(start, end - start);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, line);
    lines.push_back(std::move(line));
    start = end + 2;
  }
  return lines;
}

// The header line numbers the log reports, checked for shape, order and total.
std::vector<std::int64_t> DroppedFromLog(const std::vector<std::string>& log) {
  FUZZ_CHECK(log.size() >= 5);
  std::vector<std::int64_t> numbers;
  for (std::size_t i = 3; i + 2 < log.size(); ++i) {
    const std::string& line = log[i];
    FUZZ_CHECK(line.starts_with(kFound) && line.ends_with(kRemoved), line);
    const std::string digits =
        line.substr(kFound.size(), line.size() - kFound.size() - kRemoved.size());
    FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos,
               line);
    const std::int64_t n = std::stoll(digits);
    FUZZ_CHECK(numbers.empty() || n > numbers.back(), line);
    numbers.push_back(n);
  }
  FUZZ_CHECK(log[log.size() - 2] == "Выполнено.");
  FUZZ_CHECK(log.back() == std::string(kTotal) + std::to_string(numbers.size()), log.back());
  return numbers;
}

// The input's lines with exactly the named spawn sections taken out, and the empty line
// that closes a kept section the input ends inside (the read past the end gives it).
std::vector<std::string> WithoutSections(const std::vector<std::string>& in,
                                         const std::vector<std::int64_t>& dropped) {
  const std::vector<Span> spans = varnholt::reference::SpawnSpans(in);
  std::vector<std::string> out;
  std::size_t next_span = 0;
  std::size_t next_drop = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (next_span == spans.size() || spans[next_span].header != i) {
      out.push_back(in[i]);  // outside every spawn section: it must survive
      continue;
    }
    const Span span = spans[next_span++];
    const bool drop = next_drop < dropped.size() &&
                      dropped[next_drop] == static_cast<std::int64_t>(span.header) + 1;
    if (drop) {
      ++next_drop;
    } else {
      for (std::size_t k = span.header; k < span.close && k < in.size(); ++k) out.push_back(in[k]);
      out.push_back(span.close < in.size() ? in[span.close] : "");
    }
    i = span.close;
  }
  if (next_drop != dropped.size()) {
    Broken("the log names a line that heads no spawn section", std::to_string(dropped[next_drop]));
  }
  if (in.empty()) out.push_back("");  // the one pass over an empty save reads an empty line
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::size_t max_read = input.Size();
  const std::string save =
      (flags & 1) ? varnholt::fuzz::ExpandTokens(input.Rest()) : std::string(input.Rest());

  varnholt::testing::MemoryFileSystem fs;
  fs.set_hard_links((flags & 2) == 0);
  fs.set_max_read(max_read);
  fs.Put("w.scp", save);
  if (flags & 4) fs.Put("w.bak", "an older backup");
  if (flags & 8) fs.Put(varnholt::TempPathFor("w.scp"), "half of an interrupted run");
  varnholt::testing::RecordingWindow window;
  std::vector<const varnholt::ScanKernel*> scans;
  for (const varnholt::ScanKernel* k : varnholt::ScanKernels()) {
    if (k->supported()) scans.push_back(k);
  }
  const std::size_t narrower = (flags >> 4) & 3;
  varnholt::ForceScanKernel(scans[std::min(narrower, scans.size() - 1)]);
  const varnholt::RunOutcome outcome = varnholt::CleaningRun("w.scp", fs, window);
  varnholt::ForceScanKernel(nullptr);
  FUZZ_CHECK(outcome == varnholt::RunOutcome::kDone);

  const varnholt::testing::FileMap files = fs.Files();
  FUZZ_CHECK(files.size() == 2 && files.count("w.scp") == 1 && files.count("w.bak") == 1,
             "the folder holds more or less than the save and its backup");
  FUZZ_CHECK(files.at("w.bak") == save, "the backup is not the input");
  const std::string& cleaned = files.at("w.scp");

  const std::vector<std::string> in = varnholt::reference::SplitLines(save);
  const std::vector<std::int64_t> dropped = DroppedFromLog(window.log);
  FUZZ_CHECK(CrlfLines(cleaned) == WithoutSections(in, dropped),
             "the cleaned copy is not the input without whole spawn sections");
  FUZZ_CHECK(window.calls.front() == "lock" && window.calls[1] == "clear");
  FUZZ_CHECK(window.calls[window.calls.size() - 3] == "unlock", "unlocked late or never");

  const varnholt::reference::Cleaned reference = varnholt::reference::CleanReference(save);
  FUZZ_CHECK(cleaned == reference.bytes, "the cleaned copy differs from the reference's");
  FUZZ_CHECK(window.log == varnholt::reference::SuccessLog("w", reference),
             "the log differs from the reference's");
  return 0;
}
