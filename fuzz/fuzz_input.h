// Helpers the fuzz targets share: taking settings off the front of the fuzzer's bytes,
// spelling the save with whole tokens, and stopping loudly when a property breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace varnholt::fuzz {

// Prints what broke and aborts, so that libFuzzer keeps the input that broke it.
[[noreturn]] inline void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "PROPERTY BROKEN: %s\n%s\n", what, detail.c_str());
  std::abort();
}

#define FUZZ_CHECK(cond, ...)                                                \
  do {                                                                       \
    if (!(cond)) ::varnholt::fuzz::Broken(#cond __VA_OPT__(, ) __VA_ARGS__); \
  } while (false)

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 once the input is used up.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // A read size or buffer size from one byte: mostly tiny, so that lines straddle many
  // refills, sometimes large, so that whole files fit at once.
  std::size_t Size() {
    const std::uint8_t b = Byte();
    return b >= 0xF0 ? (std::size_t{1} << ((b & 7) + 9)) : std::size_t{1} + b % 32;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// In token mode the bytes 0x01-0x08 stand for pieces of save text that random bytes would
// rarely spell, so the fuzzer reaches deep section shapes at once. Other bytes are kept.
inline std::string ExpandTokens(std::string_view bytes) {
  static constexpr std::string_view kTokens[] = {
      "[WORLDITEM I_WORLDGEM_BIT]\n",
      "[worlditem i_Worldgem_bit]\r\n",
      "MORE1=",
      "more1=01\n",
      "\n\n",
      "[\n",
      "SERIAL=040001\nP=1,2,3\n",
      ";MORE1=x\n",
  };
  std::string out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 1 && u <= std::size(kTokens)) {
      out += kTokens[u - 1];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace varnholt::fuzz
