#include "cleaning/cp1251.h"

#include <bit>
#include <cstring>

namespace varnholt {

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const int b = Cp1251FromCodePoint(NextCodePoint(utf8, i));
    // 0x98 has no character of its own: it marks the names in log lines (log_name.h).
    out.push_back(b < 0 || b == 0x98 ? '?' : static_cast<char>(b));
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

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out(text.size() * 3 + 1, '\0');  // no character takes more than three bytes
  out.resize(static_cast<std::size_t>(PutCp1251AsUtf8(out.data(), text) - out.data()));
  return out;
}

}  // namespace varnholt
