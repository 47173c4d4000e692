/*
 * Builds and recognises names of files kept beside a save, working on text alone. GenerationName
 * writes a UTC stamp of fixed width, so comparing strings compares times. IsGenerationOf checks
 * that same shape, and NextGenerationName uses both: it finds the newest matching name, then picks
 * one that sorts after it.
 */
#include "cleaning/names.h"

#include <cstdio>

namespace varnholt {

// Both numbers are in hex: process 4660 and count 10 end the name in "1234-a".
std::string GoneFileName(std::string_view name, unsigned long process, unsigned count) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, "%lx-%x", process, count);
  return std::string(name) + std::string(kGoneSuffix) + suffix;
}

std::string GenerationName(std::string_view base, std::chrono::system_clock::time_point when,
                           int n) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so the time of day stays non-negative even before 1970.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss time{seconds - day};
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, ".%04d-%02u-%02u_%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string name = std::string(base) + stamp;
  if (n > 1) name += "_" + std::to_string(n);  // '_' sorts after the '.' of ".bak"
  return name + ".bak";
}

namespace {
constexpr std::string_view kStampShape = ".0000-00-00_000000";
}  // namespace

std::string NextGenerationName(std::string_view base, std::chrono::system_clock::time_point when,
                               const std::vector<std::string>& names) {
  std::string newest;
  for (const std::string& name : names) {
    if (IsGenerationOf(base, name) && name > newest) newest = name;
  }
  // With _2 of this second present, _3 is the first to sort later; a gap lower down is not filled.
  // A clock behind newest fails every n.
  for (int n = 1; n <= kMostGenerationsASecond; ++n) {
    std::string name = GenerationName(base, when, n);
    if (name > newest) return name;
  }
  // newest is not empty here, as any name sorts after an empty string. One ending in _3.bak gives
  // _4.bak in the same second.
  const std::size_t stem = base.size() + kStampShape.size();
  const int n = newest.size() == stem + 4 ? 1 : newest[stem + 1] - '0';
  if (n >= kMostGenerationsASecond) return {};
  return newest.substr(0, stem) + "_" + std::to_string(n + 1) + ".bak";
}

bool IsGenerationOf(std::string_view base, std::string_view name) {
  // ".YYYY-MM-DD_HHMMSS", then "_n" or nothing, then ".bak"
  constexpr std::string_view kShape = kStampShape;
  if (!name.starts_with(base) || !name.ends_with(".bak")) return false;
  std::string_view rest = name.substr(base.size());
  rest.remove_suffix(4);
  // One digit only: _10 would sort before _2.
  if (rest.size() == kShape.size() + 2 && rest[kShape.size()] == '_' && rest.back() >= '2' &&
      rest.back() <= '0' + kMostGenerationsASecond) {
    rest.remove_suffix(2);
  }
  if (rest.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = rest[i] >= '0' && rest[i] <= '9';
    if (kShape[i] == '0' ? !digit : rest[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace varnholt
