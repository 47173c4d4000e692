// varnholt-gensave SIZE PATH [BROKEN_PERCENT] [--no-stray-cr]: writes a realistic world save
// of about SIZE bytes (suffixes K, M, G allowed): a head section, then characters, items and
// spawn sections in a fixed pseudo-random mix, CR LF line ends. BROKEN_PERCENT (default 30)
// of the spawn sections lack their MORE1 line. Every character has one stray CR, as old
// editors leave them, unless --no-stray-cr. Prints the number of broken sections.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint64_t ParseSize(const char* text) {
  char* end = nullptr;
  std::uint64_t n = std::strtoull(text, &end, 10);
  switch (*end) {
    case 'G':
      n <<= 10;
      [[fallthrough]];
    case 'M':
      n <<= 10;
      [[fallthrough]];
    case 'K':
      n <<= 10;
      break;
    default:
      break;
  }
  return n;
}

class Rng {
 public:
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

const char* const kItems[] = {"i_sword_long", "i_gold",       "i_bag",  "i_torch",
                              "i_potion_red", "i_hair_short", "i_robe", "i_arrow",
                              "i_herb",       "i_scroll",     "i_key",  "i_book"};

}  // namespace

int main(int argc, char** argv) {
  bool stray_cr = true;
  if (argc > 1 && std::string(argv[argc - 1]) == "--no-stray-cr") {
    stray_cr = false;
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: varnholt-gensave SIZE PATH [BROKEN_PERCENT] [--no-stray-cr]\n");
    return 1;
  }
  const std::uint64_t target = ParseSize(argv[1]);
  const std::uint32_t broken_percent =
      argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 30;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  std::uint64_t written = 0;
  auto put = [&](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fwrite("\r\n", 1, 2, out);
    written += line.size() + 2;
  };

  put("[HEADER]");
  put("VERSION=1");
  put("TIME=123456789");
  put("SAVES=42");
  put("");

  Rng rng;
  std::uint64_t serial = 0x40000000;
  std::uint64_t broken = 0;
  std::string line;
  while (written < target) {
    const std::uint32_t kind = rng.Below(10);
    const std::string pos = "P=" + std::to_string(rng.Below(6144)) + "," +
                            std::to_string(rng.Below(4096)) + "," + std::to_string(rng.Below(40));
    if (kind < 2) {
      put("[WORLDCHAR c_man]");
      put("SERIAL=0" + std::to_string(serial++));
      put("NAME=Player " + std::to_string(rng.Below(100000)));
      put(pos);
      put("STR=" + std::to_string(rng.Below(100)) + (stray_cr ? "\r" : ""));
      put("DEX=" + std::to_string(rng.Below(100)));
      put("INT=" + std::to_string(rng.Below(100)));
      put("ACCOUNT=acc" + std::to_string(rng.Below(5000)));
      put("");
    } else if (kind < 8) {
      put(std::string("[WORLDITEM ") + kItems[rng.Below(12)] + "]");
      put("SERIAL=0" + std::to_string(serial++));
      put(pos);
      if (rng.Below(2) == 0) put("AMOUNT=" + std::to_string(rng.Below(1000)));
      if (rng.Below(3) == 0) put("CONT=0" + std::to_string(serial - rng.Below(1000) - 1));
      put("COLOR=0" + std::to_string(rng.Below(1000)));
      put("");
    } else {
      const bool is_broken = rng.Below(100) < broken_percent;
      put(rng.Below(4) == 0 ? "[worlditem i_worldgem_bit]" : "[WORLDITEM I_WORLDGEM_BIT]");
      put("SERIAL=0" + std::to_string(serial++));
      put(pos);
      if (!is_broken) put("MORE1=c_" + std::string(rng.Below(2) ? "wolf" : "bear"));
      put("MORE2=" + std::to_string(rng.Below(20)) + ",0,1");
      put("AMOUNT=" + std::to_string(1 + rng.Below(5)));
      put("");
      broken += is_broken ? 1 : 0;
    }
  }
  put("[EOF]");
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(broken));
  return 0;
}
