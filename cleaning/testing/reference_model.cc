#include "cleaning/testing/reference_model.h"

namespace varnholt::reference {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The line's key (upper-cased) is MORE1. The first byte "M" rules out the empty, comment
// and section forms, and the first "=" from the second byte on must then be the sixth byte,
// so the KEY=VALUE form with that key is exactly this prefix.
bool IsMore1(std::string_view line) { return Upper(line).starts_with("MORE1="); }

constexpr std::size_t kScanned = 20;

}  // namespace

std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : bytes) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else if (c != '\r') {
      current.push_back(c);
    }
  }
  // Bytes after the last LF make a line even when they were all CRs.
  if (!bytes.empty() && bytes.back() != '\n') lines.push_back(current);
  return lines;
}

bool IsSpawnHeader(std::string_view line) { return Upper(line) == "[WORLDITEM I_WORLDGEM_BIT]"; }

std::vector<Span> SpawnSpans(const std::vector<std::string>& lines) {
  std::vector<Span> spans;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!IsSpawnHeader(lines[i])) continue;
    std::size_t close = i + 1;
    while (close < lines.size() && !lines[close].empty()) ++close;
    spans.push_back({i, close});
    i = close;  // nothing inside a section is a header
  }
  return spans;
}

Cleaned CleanReference(std::string_view save) {
  const std::vector<std::string> lines = SplitLines(save);
  std::size_t next = 0;
  auto read = [&]() -> std::string { return next < lines.size() ? lines[next++] : ""; };

  Cleaned result;
  auto write = [&](const std::string& line) { result.bytes += line + "\r\n"; };
  std::int64_t line_no = 0;
  do {
    std::string line = read();
    ++line_no;
    if (!IsSpawnHeader(line)) {
      write(line);
      continue;
    }
    const std::int64_t header_no = line_no;
    std::vector<std::string> section = {line};
    do {
      section.push_back(read());
      ++line_no;
    } while (!section.back().empty() && section.size() <= kScanned);

    bool found = false;
    for (std::size_t i = 1; i < section.size(); ++i) {
      if (IsMore1(section[i])) {
        found = true;
        break;
      }
      if (section[i].empty() || section[i] == "[") break;
    }
    // A section longer than the scanned lines is one unit all the same.
    while (!section.back().empty()) {
      section.push_back(read());
      ++line_no;
    }
    if (found) {
      for (const std::string& kept : section) write(kept);
    } else {
      result.dropped.push_back(header_no);
    }
  } while (next < lines.size());
  return result;
}

std::vector<std::string> SuccessLog(const std::string& base, const Cleaned& cleaned) {
  std::vector<std::string> log = {"Удалён старый " + base + ".bak", "Создан " + base + ".bak",
                                  "Проверка... Ждите..."};
  for (std::int64_t n : cleaned.dropped) {
    log.push_back("Найден spawn в строка [" + std::to_string(n) + "]: удалён.");
  }
  log.push_back("Выполнено.");
  log.push_back("Всего битых: " + std::to_string(cleaned.dropped.size()));
  return log;
}

}  // namespace varnholt::reference
