#include "cleaning/helpers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace varnholt {
namespace {

constexpr char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void AppendMaybeUpper(std::string& out, std::string_view part, bool upcase) {
  const std::size_t at = out.size();
  out.append(part);
  if (!upcase) return;
  for (std::size_t i = at; i < out.size(); ++i) out[i] = UpCase(out[i]);
}

}  // namespace

void SharePath(std::string_view path, std::string& folder, std::string& base, std::string& ext,
               char separator) {
  folder.clear();
  base.clear();
  ext.clear();
  if (path.empty() || path == " ") return;

  std::string piece;
  std::size_t i = 0;
  for (; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '.') break;
    piece.push_back(c);
    if (c == separator) {
      folder += piece;
      piece.clear();
    }
  }
  base = std::move(piece);
  if (i < path.size()) ext.assign(path.substr(i + 1));
}

bool EqualsUpCased(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (UpCase(text[i]) != upper[i]) return false;
  }
  return true;
}

std::string UpCaseStr(std::string_view text) {
  std::string out;
  AppendMaybeUpper(out, text, true);
  return out;
}

bool ExtractLine(std::string_view line, std::string& key, std::string& value, bool upcase) {
  key.clear();
  value.clear();
  if (line.empty()) return true;

  if (line[0] == ';' || line.starts_with("//")) {
    key = ";";
    value.assign(line.substr(line[0] == ';' ? 1 : 2));
    return true;
  }
  if (line[0] == '[' && line.size() >= 2 && line.back() == ']') {
    key = "[]";
    AppendMaybeUpper(value, line.substr(1, line.size() - 2), upcase);
    return true;
  }
  // The first character always belongs to the key, even an "=": search from the second.
  const std::size_t eq = line.find('=', 1);
  if (eq == std::string_view::npos) return false;
  AppendMaybeUpper(key, line.substr(0, eq), upcase);
  AppendMaybeUpper(value, line.substr(eq + 1), upcase);
  return true;
}

bool IsMore1Line(std::string_view line) {
  // Starting with a letter, the line is neither comment nor section; its key is MORE1 exactly
  // when the first "=" (searched from the second character) stands right after "MORE1".
  if (line.size() <= 5 || line[5] != '=' || line[4] != '1') return false;
  // The four letters case-blind at once: only a letter's two cases differ in bit 0x20 alone.
  std::uint32_t word, more;
  std::memcpy(&word, line.data(), sizeof word);
  std::memcpy(&more, "more", sizeof more);
  return (word | 0x20202020u) == more;
}

namespace {

// Windows' "X:name": the name in drive X's current folder, which a separator never follows.
void TakeDrive(std::string& folder, std::string& base) {
  const bool letter = base.size() >= 2 &&
                      ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z'));
  if (folder.empty() && letter && base[1] == ':') {
    folder = base.substr(0, 2);
    base.erase(0, 2);
  }
}

}  // namespace

bool SplitSave(std::string_view path, SaveRule rule, std::string& folder, std::string& base,
               std::string& ext, PathStyle style) {
  const bool windows = style == PathStyle::kWindows;
  if (rule == SaveRule::kWindow) {
    // The window's rule, as the start button has always applied it.
    SharePath(path, folder, base, ext, windows ? '\\' : '/');
    if (windows) TakeDrive(folder, base);
    return ext == "scp";
  }
  const std::size_t cut = path.find_last_of(windows ? std::string_view("\\/") : "/");
  const std::size_t name = cut == std::string_view::npos ? 0 : cut + 1;
  folder.assign(path.substr(0, name));
  const std::string_view file = path.substr(name);
  const std::size_t dot = file.rfind('.');
  base.assign(file.substr(0, dot));
  ext.assign(dot == std::string_view::npos ? std::string_view() : file.substr(dot + 1));
  if (windows) TakeDrive(folder, base);
  return dot != std::string_view::npos && EqualsUpCased(ext, "SCP");
}

std::optional<SavePath> SplitSave(std::string_view path, SaveRule rule, PathStyle style) {
  SavePath save;
  if (!SplitSave(path, rule, save.folder, save.base, save.ext, style)) return std::nullopt;
  return save;
}

bool IsSave(std::string_view path, SaveRule rule, PathStyle style) {
  std::string folder, base, ext;
  return SplitSave(path, rule, folder, base, ext, style);
}

std::string FolderAsGiven(std::string_view folder, PathStyle style) {
  if (folder.empty()) return ".";
  const bool windows = style == PathStyle::kWindows;
  std::size_t end = folder.size();
  while (end > 1 && (folder[end - 1] == '/' || (windows && folder[end - 1] == '\\')) &&
         !(windows && folder[end - 2] == ':')) {
    --end;
  }
  return std::string(folder.substr(0, end));
}

}  // namespace varnholt
