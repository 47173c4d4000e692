#include "cleaning/slot_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace varnholt {
namespace {

constexpr auto kOne = Slotted<1>("Файл %s не изменён.");
constexpr auto kEnds = Slotted<2>("%s и %s");  // slots at both ends, with nothing around them

// The pieces are found at compile time, in Windows-1251 bytes.
static_assert(kOne.Piece(0) == "\xD4\xE0\xE9\xEB ");
static_assert(kOne.Piece(1) == " \xED\xE5 \xE8\xE7\xEC\xE5\xED\xB8\xED.");
static_assert(kOne.FixedSize() == kOne.Piece(0).size() + kOne.Piece(1).size());
static_assert(kEnds.Piece(0).empty() && kEnds.Piece(1) == " \xE8 " && kEnds.Piece(2).empty());

TEST(SlotText, FillPutsEachValueInItsSlotInOrder) {
  struct Row {
    const char* what;
    std::string filled;
    std::string want;
  };
  const std::string name = "w.scp";
  const Row rows[] = {
      {"a string", Fill<kOne>(name),
       "\xD4\xE0\xE9\xEB w.scp \xED\xE5 \xE8\xE7\xEC\xE5\xED\xB8\xED."},
      {"Windows-1251 bytes as they are", Fill<kEnds>("\xEC\xE8\xF0", To1251("ё")),
       "\xEC\xE8\xF0 \xE8 \xB8"},
      {"empty values", Fill<kEnds>("", std::string()), " \xE8 "},
      {"a value that looks like a slot", Fill<kEnds>("%s", "x"), "%s \xE8 x"},
      {"integers of every width",
       Fill<kEnds>(std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::uint64_t>::max()),
       "-9223372036854775808 \xE8 18446744073709551615"},
      {"small integers", Fill<kEnds>(0, std::uint32_t{256}), "0 \xE8 256"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.filled, row.want) << row.what;
}

TEST(SlotText, FillAtWritesWhatFillMakes) {
  char line[64];
  char* end = FillAt<kOne>(line, std::int64_t{1234567});
  EXPECT_EQ(std::string(line, end), Fill<kOne>(1234567));
}

}  // namespace
}  // namespace varnholt
