#include "cleaning/cp1251.h"

#include <bit>
#include <cstring>

namespace varnholt {

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const int b = Cp1251FromCodePoint(NextCodePoint(utf8, i));
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

namespace {

// Each byte's UTF-8 form, made once, in one word: its bytes from the low end and their
// count in the top byte. A broken save logs a line per section it drops, hundreds of
// thousands of them, and each converts without a branch per byte.
constexpr std::array<std::uint32_t, 256> MakeUtf8Forms() {
  std::array<std::uint32_t, 256> forms{};
  for (std::size_t b = 0; b < forms.size(); ++b) {
    const std::uint32_t cp = CodePointFromCp1251(static_cast<char>(b));
    if (cp < 0x80) {
      forms[b] = cp | 1u << 24;
    } else if (cp < 0x800) {
      forms[b] = (0xC0 | (cp >> 6)) | (0x80 | (cp & 0x3F)) << 8 | 2u << 24;
    } else {
      forms[b] = (0xE0 | (cp >> 12)) | (0x80 | ((cp >> 6) & 0x3F)) << 8 |
                 (0x80 | (cp & 0x3F)) << 16 | 3u << 24;
    }
  }
  return forms;
}

constexpr std::array<std::uint32_t, 256> kUtf8Forms = MakeUtf8Forms();

}  // namespace

char* PutCp1251AsUtf8(char* out, std::string_view text) {
  for (char c : text) {
    const std::uint32_t f = kUtf8Forms[static_cast<unsigned char>(c)];
    // Four bytes written, of which the fourth is written over next.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &f, sizeof f);
    } else {
      for (int i = 0; i < 3; ++i) out[i] = static_cast<char>(f >> (8 * i));
    }
    out += f >> 24;
  }
  return out;
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// The part's text is at text, whose bytes are known to be there.
bool Cp1251LineConverter::Holds(const Part& part, const char* text) {
  // Word by word, the last word overlapping the one before: log lines are short, and a
  // call per compare would cost more than the compare.
  const std::size_t n = part.size;
  if (n > kPartMax) return false;  // none kept
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (part.text[i] != text[i]) return false;
    }
    return true;
  }
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  std::uint64_t differ = word(part.text + n - 8) ^ word(text + n - 8);
  for (std::size_t i = 0; i + 8 < n; i += 8) differ |= word(part.text + i) ^ word(text + i);
  return differ == 0;
}

char* Cp1251LineConverter::PutPart(char* out, Part& part, std::string_view text, bool same) {
  if (!same) {
    if (text.size() > kPartMax) {
      part.size = kPartMax + 1;
      return PutCp1251AsUtf8(out, text);
    }
    part.size = text.size();
    std::memcpy(part.text, text.data(), text.size());
    part.utf8_size = static_cast<std::size_t>(PutCp1251AsUtf8(part.utf8, text) - part.utf8);
  }
  for (std::size_t i = 0; i < part.utf8_size; i += kChunk) {
    std::memcpy(out + i, part.utf8 + i, kChunk);
  }
  return out + part.utf8_size;
}

char* Cp1251LineConverter::Put(char* out, std::string_view line) {
  const std::size_t n = line.size();
  // The head ends at the first digit, or with the line.
  std::size_t first = head_.size;
  const bool same_head =
      first <= n && (first == n || IsDigit(line[first])) && Holds(head_, line.data());
  if (!same_head) {
    first = 0;
    while (first < n && !IsDigit(line[first])) ++first;
  }
  out = PutPart(out, head_, line.substr(0, first), same_head);
  if (first == n) return out;
  // Any split of the line converts the same; the kept tail serves whenever the line ends
  // in it after the head. A new tail begins after the last digit (line[first] is one).
  std::size_t last = n - tail_.size;
  const bool same_tail = tail_.size < n - first && Holds(tail_, line.data() + last);
  if (!same_tail) {
    last = n;
    while (!IsDigit(line[last - 1])) --last;
  }
  out = PutCp1251AsUtf8(out, line.substr(first, last - first));
  return PutPart(out, tail_, line.substr(last), same_tail);
}

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out(text.size() * 3 + 1, '\0');  // no character takes more than three bytes
  out.resize(static_cast<std::size_t>(PutCp1251AsUtf8(out.data(), text) - out.data()));
  return out;
}

}  // namespace varnholt
