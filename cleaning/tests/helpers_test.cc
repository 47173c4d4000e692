#include "cleaning/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/names.h"
#include "cleaning/texts.h"

namespace varnholt {
namespace {

struct SplitRow {
  const char* path;
  const char* folder;
  const char* base;
  const char* ext;
};

// The split as users on Windows see it; the same rows with "/" hold on Linux.
constexpr SplitRow kSplits[] = {
    {R"(C:\Saves\sphereworld.scp)", R"(C:\Saves\)", "sphereworld", "scp"},
    {"sphereworld.scp", "", "sphereworld", "scp"},
    {R"(C:\Saves\sphereworld.SCP)", R"(C:\Saves\)", "sphereworld", "SCP"},
    {R"(C:\Saves\world)", R"(C:\Saves\)", "world", ""},
    {R"(C:\Saves\)", R"(C:\Saves\)", "", ""},
    {R"(C:\Saves\world.scp.old)", R"(C:\Saves\)", "world", "scp.old"},
    {R"(C:\My.Saves\world.scp)", R"(C:\)", "My", R"(Saves\world.scp)"},
    {"world.", "", "world", ""},
    {".scp", "", "", "scp"},
    {"", "", "", ""},
    {" ", "", "", ""},
    {"  ", "", "  ", ""},
    {"a/b.scp", "", "a/b", "scp"},  // with "\" as separator, "/" is a file-name character
};

std::string WithSlashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

TEST(SharePath, SplitsAtTheFirstDot) {
  for (const SplitRow& row : kSplits) {
    SCOPED_TRACE(row.path);
    std::string folder = "stale", base = "stale", ext = "stale";
    SharePath(row.path, folder, base, ext, '\\');
    EXPECT_EQ(folder, row.folder);
    EXPECT_EQ(base, row.base);
    EXPECT_EQ(ext, row.ext);
  }
}

TEST(SharePath, SlashSeparatesOnlyWhereItIsTheSeparator) {
  std::string folder, base, ext;
  SharePath("/home/u/My.Saves/world.scp", folder, base, ext, '/');
  EXPECT_EQ(folder, "/home/u/");
  EXPECT_EQ(base, "My");
  EXPECT_EQ(ext, "Saves/world.scp");
  SharePath(R"(/srv/a\b.scp)", folder, base, ext, '/');
  EXPECT_EQ(folder, "/srv/");
  EXPECT_EQ(base, R"(a\b)");
  for (const SplitRow& row : kSplits) {
    if (std::string(row.path).find('/') != std::string::npos) continue;
    SharePath(WithSlashes(row.path), folder, base, ext, '/');
    EXPECT_EQ(folder, WithSlashes(row.folder)) << row.path;
  }
}

// Each path under both rules: the backup's path a run makes of it, or nullptr when the path
// is no save under that rule.
struct GateRow {
  const char* path;
  PathStyle style;
  const char* window_backup;
  const char* command_backup;
};

constexpr PathStyle kP = PathStyle::kPosix;
constexpr PathStyle kW = PathStyle::kWindows;

constexpr GateRow kGateRows[] = {
    {"sphereworld.scp", kP, "sphereworld.bak", "sphereworld.bak"},
    {"w.scp", kW, "w.bak", "w.bak"},
    {R"(C:\Saves\sphereworld.scp)", kW, R"(C:\Saves\sphereworld.bak)",
     R"(C:\Saves\sphereworld.bak)"},
    {"/srv/shard/sphereworld.scp", kP, "/srv/shard/sphereworld.bak", "/srv/shard/sphereworld.bak"},
    // The paths admins type: a dot before the file name is the window's extension.
    {"./sphereworld.scp", kP, nullptr, "./sphereworld.bak"},
    {"../shard/sphereworld.scp", kP, nullptr, "../shard/sphereworld.bak"},
    {"/home/j.doe/shard/sphereworld.scp", kP, nullptr, "/home/j.doe/shard/sphereworld.bak"},
    {"/srv/my.shard/world.scp", kP, nullptr, "/srv/my.shard/world.bak"},
    {R"(C:\Users\first.last\shard\sphereworld.scp)", kW, nullptr,
     R"(C:\Users\first.last\shard\sphereworld.bak)"},
    {R"(C:\My.Saves\world.scp)", kW, nullptr, R"(C:\My.Saves\world.bak)"},
    {R"(.\world.scp)", kW, nullptr, R"(.\world.bak)"},
    // A drive's current folder, as Windows takes "X:name"; on POSIX the colon is the name's.
    {"Z:sphereworld.scp", kW, "Z:sphereworld.bak", "Z:sphereworld.bak"},
    {"z:w.v2.scp", kW, nullptr, "z:w.v2.bak"},
    {"Z:world.scp", kP, "Z:world.bak", "Z:world.bak"},
    // On Windows "/" separates too, for the command; on POSIX "\" is a name's byte.
    {"C:/Users/first.last/shard/world.scp", kW, nullptr, "C:/Users/first.last/shard/world.bak"},
    {R"(C:\first.last/world.v2.scp)", kW, nullptr, R"(C:\first.last/world.v2.bak)"},
    {R"(/srv/a\b.v2.scp)", kP, nullptr, R"(/srv/a\b.v2.bak)"},
    // A name with two dots keeps the first: the backup goes by the name up to the last.
    {"world.v2.scp", kP, nullptr, "world.v2.bak"},
    {"/srv/shard/a..scp", kP, nullptr, "/srv/shard/a..bak"},
    // Upper case: the window's "scp" is exact, the command's any case.
    {"WORLD.SCP", kP, nullptr, "WORLD.bak"},
    {R"(C:\Saves\sphereworld.SCP)", kW, nullptr, R"(C:\Saves\sphereworld.bak)"},
    {"/srv/shard/World.sCp", kP, nullptr, "/srv/shard/World.bak"},
    // An empty name before the dot: the file ".scp", its backup ".bak" beside it.
    {".scp", kP, ".bak", ".bak"},
    {"/srv/shard/.scp", kP, "/srv/shard/.bak", "/srv/shard/.bak"},
    // No save under either rule.
    {"world", kW, nullptr, nullptr},
    {"/srv/shard/sphereworld", kP, nullptr, nullptr},
    {"world.", kP, nullptr, nullptr},
    {R"(C:\Saves\sphereworld.scpx)", kW, nullptr, nullptr},
    {R"(C:\Saves\sphereworld.sc)", kW, nullptr, nullptr},
    {R"(C:\Saves\world.scp.old)", kW, nullptr, nullptr},
    {"/srv/shard/sphereworld.scp.old", kP, nullptr, nullptr},
    {"/srv/shard.scp/world", kP, nullptr, nullptr},
    {"/srv/shard/", kP, nullptr, nullptr},
    {"/srv/shard/sphereworld.scp/", kP, nullptr, nullptr},
    {R"(C:\Saves\)", kW, nullptr, nullptr},
    {"C:/Saves/world.scp/", kW, nullptr, nullptr},
    {"", kW, nullptr, nullptr},
    {" ", kW, nullptr, nullptr},
};

TEST(SplitSave, EachRuleNamesItsSavesAndTheirBackups) {
  for (const GateRow& row : kGateRows) {
    SCOPED_TRACE(row.path);
    for (const SaveRule rule : {SaveRule::kWindow, SaveRule::kCommand}) {
      const char* backup = rule == SaveRule::kWindow ? row.window_backup : row.command_backup;
      std::string folder = "stale", base = "stale", ext = "stale";
      const bool save = SplitSave(row.path, rule, folder, base, ext, row.style);
      EXPECT_EQ(save, backup != nullptr);
      EXPECT_EQ(IsSave(row.path, rule, row.style), save);
      // The split the command passes on to the run is this one.
      const std::optional<SavePath> split = SplitSave(row.path, rule, row.style);
      ASSERT_EQ(split.has_value(), save);
      if (split) {
        EXPECT_EQ(split->folder + "|" + split->base + "|" + split->ext,
                  folder + "|" + base + "|" + ext);
      }
      if (rule == SaveRule::kWindow) {
        // The window's split is SharePath's, dot for dot, but for a drive that begins its
        // name.
        std::string f, b, e;
        SharePath(row.path, f, b, e, row.style == kW ? '\\' : '/');
        EXPECT_EQ(folder + base + "|" + ext, f + b + "|" + e);
      }
      if (!save) continue;
      // The run opens the very file the path names, and the backup goes beside it.
      EXPECT_EQ(folder + base + "." + ext, row.path);
      EXPECT_EQ(folder + base + ".bak", backup);
    }
  }
}

TEST(SplitSave, ADriveBeforeTheNameIsTheFolderOnWindowsOnly) {
  for (const SaveRule rule : {SaveRule::kWindow, SaveRule::kCommand}) {
    std::string folder, base, ext;
    ASSERT_TRUE(SplitSave("Z:sphereworld.scp", rule, folder, base, ext, kW));
    EXPECT_EQ(folder + "|" + base, "Z:|sphereworld");
    ASSERT_TRUE(SplitSave("Z:sphereworld.scp", rule, folder, base, ext, kP));
    EXPECT_EQ(folder + "|" + base, "|Z:sphereworld");
    // Not a drive: the name's own colon, which the Windows layer refuses.
    ASSERT_TRUE(SplitSave("ab:c.scp", rule, folder, base, ext, kW));
    EXPECT_EQ(folder + "|" + base, "|ab:c");
  }
}

// The folder a line names is the one the user typed, not SplitSave's form of it.
TEST(SplitSave, TheFolderAsGivenEndsInNoSeparator) {
  const struct {
    const char* folder;  // as SplitSave gives it
    PathStyle style;
    const char* shown;
  } rows[] = {
      {"", kP, "."},
      {"", kW, "."},
      {"/srv/world/", kP, "/srv/world"},
      {"srv//", kP, "srv"},
      {"/", kP, "/"},
      {"//", kP, "/"},
      {R"(srv\)", kP, R"(srv\)"},  // a name's own backslash
      {R"(C:\srv\world\)", kW, R"(C:\srv\world)"},
      {"C:/srv/", kW, "C:/srv"},
      {R"(C:\)", kW, R"(C:\)"},
      {"C:", kW, "C:"},
      {R"(\)", kW, R"(\)"},
      {R"(\host\share\)", kW, R"(\host\share)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(FolderAsGiven(row.folder, row.style), row.shown);
  }
}

TEST(Generations, NamesSortByTimeAndOnlyTheirOwnShapeCounts) {
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point t{seconds(1798761600 + 19 * 3600 + 16 * 60 + 45)};
  EXPECT_EQ(GenerationName("world", t), "world.2027-01-01_191645.bak");
  EXPECT_EQ(GenerationName("world", t, 2), "world.2027-01-01_191645_2.bak");
  EXPECT_EQ(GenerationName("a.v2", t - seconds(366 * 86400)), "a.v2.2025-12-31_191645.bak");
  // Later times and later ones of one second sort after earlier ones.
  const std::vector<std::string> in_order = {
      GenerationName("w", t - seconds(86400)), GenerationName("w", t), GenerationName("w", t, 2),
      GenerationName("w", t, kMostGenerationsASecond), GenerationName("w", t + seconds(1))};
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
  for (const std::string& name : in_order) EXPECT_TRUE(IsGenerationOf("w", name)) << name;
  // Nothing else is taken for one: another save's, the backup itself, near misses.
  for (const char* other :
       {"w.bak", "w.bak.varnholt-old", "wx.2027-01-01_191645.bak",
        "w.2027-01-01_191645.bak.varnholt-gone-1-0", "w.2027-01-01_19164.bak",
        "w.2027-01-01_191645_1.bak", "w.2027-01-01_191645_10.bak", "w.2027-01-01_191645-2.bak",
        "w.2027-01-01-191645.bak", "w.2027-01-01_191645.BAK", "w.scp", "w.2027-01-01_191645.scp"}) {
    EXPECT_FALSE(IsGenerationOf("w", other)) << other;
  }
}

TEST(Generations, TheNextNameSortsAfterEveryOneThere) {
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point t{seconds(1798761600)};  // 2027-01-01 00:00:00
  const std::string at_t = "w.2027-01-01_000000";
  struct Row {
    std::vector<std::string> names;
    const char* next;
  };
  const Row rows[] = {
      {{}, "w.2027-01-01_000000.bak"},
      {{"w.bak", "w.scp", "w.2026-12-31_235959.bak"}, "w.2027-01-01_000000.bak"},
      // A name freed in this second is not taken again: it would sort before the newest.
      {{at_t + "_2.bak"}, "w.2027-01-01_000000_3.bak"},
      // The clock behind the newest: the newest's second, next n.
      {{"w.2027-01-01_000005.bak"}, "w.2027-01-01_000005_2.bak"},
      {{"w.2027-01-01_000005_8.bak", "w.2027-01-01_000005_3.bak"}, "w.2027-01-01_000005_9.bak"},
      {{"w.2027-01-01_000005_9.bak"}, ""},
      // Another save's generations do not count.
      {{"wx.2030-01-01_000000.bak"}, "w.2027-01-01_000000.bak"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NextGenerationName("w", t, row.names), row.next) << row.names.size();
  }
}

TEST(UpCaseStr, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpCaseStr("[worlditem i_worldgem_bit] z{`@"), "[WORLDITEM I_WORLDGEM_BIT] Z{`@");
  const std::string cyrillic(To1251("съешь же ещё Ёлку").view());
  EXPECT_EQ(UpCaseStr(cyrillic), cyrillic);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string up = UpCaseStr(all);
  ASSERT_EQ(up.size(), all.size());
  for (int b = 0; b < 256; ++b) {
    const int want = (b >= 'a' && b <= 'z') ? b - 32 : b;
    EXPECT_EQ(static_cast<unsigned char>(up[b]), want) << b;
  }
}

struct ExtractRow {
  const char* line;
  bool result;
  const char* key;  // nullptr: none produced
  const char* value;
};

TEST(ExtractLine, SortsLinesWithUpcasing) {
  constexpr ExtractRow kRows[] = {
      {"MORE1=c_man", true, "MORE1", "C_MAN"},
      {"more1=x", true, "MORE1", "X"},
      {"MORE1=", true, "MORE1", ""},
      {"MORE1 = x", true, "MORE1 ", " X"},
      {";MORE1=x", true, ";", "MORE1=x"},
      {"//more1=x", true, ";", "more1=x"},
      {"[WORLDITEM I_WORLDGEM_BIT]", true, "[]", "WORLDITEM I_WORLDGEM_BIT"},
      {"[worlditem x]", true, "[]", "WORLDITEM X"},
      {"[]", true, "[]", ""},
      {"[a=b]", true, "[]", "A=B"},
      {"[", false, nullptr, nullptr},
      {"]", false, nullptr, nullptr},
      {"=A=B", true, "=A", "B"},
      {"==", true, "=", ""},
      {"=", false, nullptr, nullptr},
      {"/x=1", true, "/X", "1"},
      {"SERIAL", false, nullptr, nullptr},
      {"", true, nullptr, nullptr},
  };
  for (const ExtractRow& row : kRows) {
    SCOPED_TRACE(row.line);
    std::string key = "stale", value = "stale";
    EXPECT_EQ(ExtractLine(row.line, key, value, true), row.result);
    EXPECT_EQ(key, row.key ? row.key : "");
    EXPECT_EQ(value, row.value ? row.value : "");
  }
}

TEST(IsMore1Line, AgreesWithExtractLine) {
  const char* lines[] = {"MORE1=c_man", "more1=x",   "MoRe1=",   "MORE1",  "MORE1 =x",  ";MORE1=x",
                         "//MORE1=x",   "[MORE1=x]", "MORE11=x", "MORE=1", "xMORE1=1",  "=MORE1=",
                         "MORE2=1",     "MORE1==",   "",         "M",      "MORE1=\xC0"};
  std::string key, value;
  for (const char* line : lines) {
    const bool more1 = ExtractLine(line, key, value, true) && key == "MORE1";
    EXPECT_EQ(IsMore1Line(line), more1) << line;
  }
}

TEST(ExtractLine, KeepsCaseUnlessAsked) {
  std::string key, value;
  EXPECT_TRUE(ExtractLine("more1=c_Man", key, value, false));
  EXPECT_EQ(key, "more1");
  EXPECT_EQ(value, "c_Man");
  EXPECT_TRUE(ExtractLine("[sect]", key, value, false));
  EXPECT_EQ(value, "sect");
}

TEST(ExtractLine, HasNoLengthLimit) {
  const std::string key(70000, 'k');
  const std::string value(70000, 'v');
  std::string k, v;
  EXPECT_TRUE(ExtractLine(key + "=" + value, k, v, true));
  EXPECT_EQ(k, std::string(70000, 'K'));
  EXPECT_EQ(v, std::string(70000, 'V'));
}

TEST(Cp1251, TextsAreWindows1251Bytes) {
  // "Начать" in Windows-1251.
  EXPECT_EQ(To1251("Начать").view(), "\xCD\xE0\xF7\xE0\xF2\xFC");
  EXPECT_EQ(To1251("Удалён").view(), "\xD3\xE4\xE0\xEB\xB8\xED");
  EXPECT_EQ(To1251("№ «»—").view(), "\xB9\x20\xAB\xBB\x97");
  // The reasons for a section held too large and for memory run short, as the log has them.
  EXPECT_EQ(Fill<texts::kWhyTooLarge>(256),
            "\xF1\xE5\xEA\xF6\xE8\xFF spawn \xE7\xE0\xED\xE8\xEC\xE0\xE5\xF2 "
            "\xE1\xEE\xEB\xFC\xF8\xE5 256 \xCC\xE8\xC1");
  EXPECT_EQ(texts::kWhyNoMemory.view(),
            "\xED\xE5\xE4\xEE\xF1\xF2\xE0\xF2\xEE\xF7\xED\xEE \xEF\xE0\xEC\xFF\xF2\xE8");
  EXPECT_EQ(texts::kStepClean.view(), "\xEE\xF7\xE8\xF1\xF2\xE8\xF2\xFC");
}

TEST(Cp1251, EveryByteSurvivesTheRoundTripButTheNameMark) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string back = all;
  back[0x98] = '?';  // a text from outside can never hold a log line's name mark
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), back);
}

TEST(Cp1251, WhatItCannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(Utf8ToCp1251("мир"), "\xEC\xE8\xF0");
  EXPECT_EQ(Utf8ToCp1251("wörld日本.scp"), "w?rld??.scp");
  EXPECT_EQ(Utf8ToCp1251("a\xFF"
                         "b\xC3"),
            "a?b?");                                   // malformed UTF-8
  EXPECT_EQ(Utf8ToCp1251("\xF0\x9F\x98\x80!"), "?!");  // beyond the basic plane
}

}  // namespace
}  // namespace varnholt
