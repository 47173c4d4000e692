#include "cleaning/escape.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cleaning/cp1251.h"

namespace varnholt {
namespace {

// The C0 controls, DEL and the C1 controls: each of them moves the cursor, ends a line or
// begins a terminal's escape sequence (U+009B is CSI on some terminals). And the characters
// that end a line or reorder what follows for whoever shows the text as Unicode (a log
// viewer, an editor, a browser): the line and paragraph separators and the bidirectional
// marks, embeddings, overrides and isolates, with which a name could show as another.
constexpr bool IsControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that begins at s[i], its code point in cp;
// 0 when none begins there. Overlong forms, surrogates and code points past U+10FFFF are
// not well-formed: a terminal would show them as something else, or not at all.
std::size_t Sequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t n = 0;
  // The second byte's range, narrower than a continuation's after some leads.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  const auto second = static_cast<unsigned char>(s[i + 1]);
  if (second < lo || second > hi) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return n;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
}

// The Windows-1251 bytes whose characters are controls: those below 0x20, 0x7F, and 0x98
// (U+0098). Cp1251HasControl looks for these bytes themselves, 16 at a time.
constexpr bool IsCp1251Control(unsigned char b) { return b < 0x20 || b == 0x7F || b == 0x98; }
static_assert([] {
  for (unsigned b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    if (IsCp1251Control(c) != IsControl(CodePointFromCp1251(static_cast<char>(c)))) return false;
  }
  return true;
}());

#if defined(__SSE2__)
// Where the 16 bytes at p hold one of IsCp1251Control's, a bit each.
int Cp1251Controls(const char* p) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(0x1F)), b);
  const __m128i del = _mm_cmpeq_epi8(b, _mm_set1_epi8(0x7F));
  const __m128i sos = _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0x98)));
  return _mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(del, sos)));
}
#endif

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  std::size_t kept = 0;  // where the text not yet copied to out begins
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = Sequence(text, i, cp);
    if (n != 0 && !IsControl(cp)) {
      i += n;
      continue;
    }
    // A control character goes whole; of a malformed sequence only its first byte, as the
    // next may begin a good one.
    const std::size_t bad = n == 0 ? 1 : n;
    out.append(text.substr(kept, i - kept));
    AppendEscaped(out, text.substr(i, bad));
    i += bad;
    kept = i;
  }
  if (kept == 0) return std::string(text);
  out.append(text.substr(kept));
  return out;
}

bool Cp1251HasControl(std::string_view cp1251) {
  const char* p = cp1251.data();
  const std::size_t n = cp1251.size();
#if defined(__SSE2__)
  // The last 16 bytes overlap the ones before; a shorter line is padded with spaces. A
  // look-up a byte cost a dropped section's line several times as many instructions
  // (docs/performance.md).
  if (n < 16) {
    char padded[16];
    std::memset(padded, ' ', sizeof padded);
    if (n > 0) std::memcpy(padded, p, n);
    return Cp1251Controls(padded) != 0;
  }
  int found = Cp1251Controls(p + n - 16);
  for (std::size_t i = 0; i + 16 < n; i += 16) found |= Cp1251Controls(p + i);
  return found != 0;
#else
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) found |= IsCp1251Control(static_cast<unsigned char>(p[i]));
  return found;
#endif
}

}  // namespace varnholt
