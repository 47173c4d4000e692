#include "cleaning/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cleaning/cp1251.h"
#include "cleaning/texts.h"

namespace varnholt::cli {
namespace {

using namespace std::string_view_literals;

TEST(Escaped, ShowsControlsAndMalformedBytesAsHexOnly) {
  const struct {
    std::string_view text, shown;
  } table[] = {
      {"", ""},
      {"sphereworld.scp", "sphereworld.scp"},
      // Cyrillic, a no-break space (U+00A0, just past the C1 controls), U+FFFD, an emoji.
      {"/srv/мир/сейв.scp", "/srv/мир/сейв.scp"},
      {"x\xC2\xA0y\xEF\xBF\xBDz\xF0\x9F\x98\x80", "x\xC2\xA0y\xEF\xBF\xBDz\xF0\x9F\x98\x80"},
      // Backslashes stay: Windows paths read as they are.
      {R"(C:\Games\Shard\world.scp)", R"(C:\Games\Shard\world.scp)"},
      {R"(a\x0Ab)", R"(a\x0Ab)"},
      // C0 controls, DEL, and the C1 controls whole (U+009B is CSI, U+0098 SOS).
      {"a\nb.scp", R"(a\x0Ab.scp)"},
      {"\t\r\x1B[2J", R"(\x09\x0D\x1B[2J)"},
      {"\0x"sv, R"(\x00x)"},
      {"\x1F\x20\x7E\x7F", R"(\x1F ~\x7F)"},
      {"\xC2\x9Bm\xC2\x98\xC2\x9F", R"(\xC2\x9Bm\xC2\x98\xC2\x9F)"},
      // What ends a line or reorders the rest where the text is shown as Unicode: U+2028,
      // U+2029, the override U+202E and the isolate U+2066; their neighbours stay.
      {"a\xE2\x80\xA8z\xE2\x80\xA9", R"(a\xE2\x80\xA8z\xE2\x80\xA9)"},
      {"\xE2\x80\xAEpcs.exe\xE2\x81\xA6", R"(\xE2\x80\xAEpcs.exe\xE2\x81\xA6)"},
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xAA", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xAA"},
      // Malformed: a byte at a time, what follows it read afresh.
      {"\xFF.scp", R"(\xFF.scp)"},
      {"\x80\xBF", R"(\x80\xBF)"},
      {"\xD0", R"(\xD0)"},
      {"\xD0x\xD0\xB6", R"(\xD0xж)"},
      {"\xE2\x82", R"(\xE2\x82)"},
      {"\xE2\x82\xD0\xB6", R"(\xE2\x82ж)"},
      {"\xF0\x9F\x98", R"(\xF0\x9F\x98)"},
      // Overlong forms (of LF among them), a surrogate, past U+10FFFF, leads never used.
      {"\xC0\x8A\xC1\x81", R"(\xC0\x8A\xC1\x81)"},
      {"\xE0\x80\x8A\xE0\x9F\xBF", R"(\xE0\x80\x8A\xE0\x9F\xBF)"},
      {"\xF0\x8F\xBF\xBF", R"(\xF0\x8F\xBF\xBF)"},
      {"\xED\xA0\x80", R"(\xED\xA0\x80)"},
      {"\xF4\x90\x80\x80\xF5\x80", R"(\xF4\x90\x80\x80\xF5\x80)"},
      // The edges that are well-formed.
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(Escaped(row.text), row.shown) << "text: " << Escaped(row.shown);
  }
}

TEST(Cp1251HasControl, TellsExactlyWhenEscapedWouldChangeTheLine) {
  EXPECT_FALSE(Cp1251HasControl(""));
  // Every byte at every place of lines shorter than, as long as and longer than a block of
  // 16, so that it lies in a padded block, a whole one and the overlapping last one.
  for (const std::size_t size : {1, 15, 16, 17, 33}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string line(size, 'a');
        line[at] = static_cast<char>(b);
        const std::string utf8 = Cp1251ToUtf8(line);
        EXPECT_EQ(Cp1251HasControl(line), Escaped(utf8) != utf8)
            << "byte " << b << " at " << at << " of " << size;
      }
    }
  }
  // A broken section's line, one with a name, and one whose name ends a line early.
  EXPECT_FALSE(Cp1251HasControl(Fill<texts::kFoundRemoved>(123)));
  EXPECT_FALSE(Cp1251HasControl(Fill<texts::kCreated>("\xEC\xE8\xF0.bak")));
  EXPECT_TRUE(Cp1251HasControl(Fill<texts::kCreated>("a\nb.bak")));
}

}  // namespace
}  // namespace varnholt::cli
