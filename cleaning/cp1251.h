// Windows-1251, the code page of every text the program shows. The program's own texts
// are written in UTF-8 in the source and turned into Windows-1251 bytes at compile time;
// each window turns them back into its toolkit's strings for display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt {

// The Unicode code points of the bytes 0x80..0xFF. 0x98 is unassigned in the code page;
// Windows and ICU both pass it through as U+0098, and so do we.
inline constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// The Windows-1251 byte for a code point, or -1 when the code page cannot hold it.
constexpr int Cp1251FromCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kCp1251High.size(); ++i) {
    if (kCp1251High[i] == cp) return static_cast<int>(0x80 + i);
  }
  return -1;
}

constexpr char32_t CodePointFromCp1251(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  return b < 0x80 ? b : kCp1251High[b - 0x80];
}

// Decodes one UTF-8 sequence at s[i], advancing i. A malformed byte decodes as U+FFFD and
// moves on by one, so no input stops the decoding.
constexpr char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  const std::size_t start = i;
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      i = start;
      return 0xFFFD;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// UTF-8 to Windows-1251; a character the code page cannot hold becomes "?", and so does
// U+0098, whose byte marks names in log lines.
std::string Utf8ToCp1251(std::string_view utf8);
// Windows-1251 to UTF-8, for consoles and toolkits that speak UTF-8.
std::string Cp1251ToUtf8(std::string_view text);
// The same written at out, which has room for three bytes per byte of text and one more;
// returns the end of what it wrote. For many lines into one buffer, without a string each.
char* PutCp1251AsUtf8(char* out, std::string_view text);

// A Windows-1251 text made from a UTF-8 literal at compile time.
template <std::size_t N>
struct Text1251 {
  std::array<char, N> bytes{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes.data(), size}; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT: by design
};

// Deliberately not constexpr: reaching it at compile time fails the build with a literal
// that the code page cannot hold.
void CharacterNotInWindows1251();

template <std::size_t N>
consteval Text1251<N> To1251(const char (&utf8)[N]) {
  Text1251<N> out;
  const std::string_view in(utf8, N - 1);
  for (std::size_t i = 0; i < in.size();) {
    const int b = Cp1251FromCodePoint(NextCodePoint(in, i));
    if (b < 0 || b == 0x98) CharacterNotInWindows1251();
    out.bytes[out.size++] = static_cast<char>(b);
  }
  return out;
}

}  // namespace varnholt
