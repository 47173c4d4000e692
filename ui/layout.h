// The window's controls as laid out at 96 DPI: the one table both views build from and
// their tests check against. Captions are Windows-1251 bytes.
#pragma once

#include <array>
#include <string_view>

#include "cleaning/cp1251.h"

namespace varnholt::layout {

inline constexpr std::string_view kTitle = "Varnholt";
inline constexpr int kClientWidth = 360;
inline constexpr int kClientHeight = 183;
inline constexpr int kFontPixelHeight = 11;  // character height, MS Sans Serif

enum class Kind { kButton, kEdit, kLog, kLabel, kPicture };

struct Control {
  std::string_view name;
  Kind kind;
  int x, y, width, height;
  std::string_view caption;  // Windows-1251
  bool takes_focus;
};

inline constexpr auto kBrowseCaption = To1251("Обзор...");
inline constexpr auto kStartCaption = To1251("Начать");
inline constexpr auto kQuitCaption = To1251("Выход");
inline constexpr auto kFileLabelCaption = To1251("Файл \"sphereworld.scp\":");
inline constexpr auto kStatusCaption = To1251("Статус поиска:");
inline constexpr auto kCreditCaption = To1251("Varnholt: чистка сохранения мира");

// The log's context menu.
inline constexpr auto kCopyCaption = To1251("Копировать");
inline constexpr auto kSelectAllCaption = To1251("Выделить всё");

// In tab order first; then the controls that take no focus.
inline constexpr std::array<Control, 9> kControls = {{
    {"BrowseB", Kind::kButton, 274, 20, 75, 25, kBrowseCaption, true},
    {"FileName", Kind::kEdit, 8, 24, 255, 21, "", true},
    {"Info", Kind::kLog, 8, 68, 253, 93, "", true},
    {"StartB", Kind::kButton, 274, 58, 75, 25, kStartCaption, true},
    {"QuitB", Kind::kButton, 272, 138, 75, 25, kQuitCaption, true},
    // The caption label of FileName, 3 pixels above it. Each label's box is as wide as the
    // control below it (the credit line's, as the log above it): far more than its text
    // takes in MS Sans Serif, so that a wider face put in its place (as Wine does) never
    // cuts the text off.
    {"FileNameLabel", Kind::kLabel, 8, 24 - 3 - 13, 255, 13, kFileLabelCaption, false},
    {"status", Kind::kLabel, 8, 52, 253, 13, kStatusCaption, false},
    {"Label2", Kind::kLabel, 10, 168, 251, 13, kCreditCaption, false},
    {"Image1", Kind::kPicture, 292, 94, 32, 32, "", false},
}};

constexpr const Control& Find(std::string_view name) {
  for (const Control& c : kControls) {
    if (c.name == name) return c;
  }
  return kControls[0];
}

}  // namespace varnholt::layout
