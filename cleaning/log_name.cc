#include "cleaning/log_name.h"

#include <algorithm>

#include "cleaning/cp1251.h"
#include "cleaning/escape.h"

namespace varnholt {

std::string LogName(std::string_view name) {
  // No name comes near 4 GiB; a longer one would be cut at its length's bound.
  const auto size =
      static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), std::uint32_t{0xFFFFFFFF}));
  std::string out(kNameFrame, kNameMark);
  for (std::size_t i = 1; i < kNameFrame; ++i) {
    out[i] = static_cast<char>(size >> (8 * (kNameFrame - 1 - i)));
  }
  out.append(name.substr(0, size));
  return out;
}

std::string LogLineToUtf8(std::string_view line) {
  std::string out;
  ForEachLogPiece(
      line, [&](std::string_view text) { out += Cp1251ToUtf8(text); },
      [&](std::string_view name) { out += name; });
  return out;
}

std::string ShownLogLine(std::string_view line) { return Escaped(LogLineToUtf8(line)); }

}  // namespace varnholt
