// The window's controls as laid out at 96 DPI: the one table both views build from and
// their tests check against, indexed by ControlId. Captions are Windows-1251 bytes, from
// cleaning/texts.h.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "cleaning/texts.h"

namespace varnholt::layout {

inline constexpr std::string_view kTitle = texts::kWindowTitle;
inline constexpr int kClientWidth = 360;
inline constexpr int kClientHeight = 183;
inline constexpr int kFontPixelHeight = 11;  // character height, MS Sans Serif

// The controls in tab order first, then those that take no focus: the order of kControls.
enum class ControlId {
  kBrowseB,
  kFileName,
  kInfo,
  kStartB,
  kQuitB,
  kFileNameLabel,
  kStatus,
  kLabel2,
  kImage1,  // the last
};

constexpr std::size_t IndexOf(ControlId id) { return static_cast<std::size_t>(id); }
inline constexpr std::size_t kControlCount = IndexOf(ControlId::kImage1) + 1;

enum class Kind { kButton, kEdit, kLog, kLabel, kPicture };

struct Control {
  ControlId id;
  std::string_view name;  // as the tests and Qt's object names show it; never looked up
  Kind kind;
  int x, y, width, height;
  std::string_view caption;  // Windows-1251
  bool takes_focus;
  bool bold;
};

inline constexpr std::array<Control, kControlCount> kControls = {{
    {ControlId::kBrowseB, "BrowseB", Kind::kButton, 274, 20, 75, 25, texts::kBrowse, true, false},
    {ControlId::kFileName, "FileName", Kind::kEdit, 8, 24, 255, 21, "", true, false},
    {ControlId::kInfo, "Info", Kind::kLog, 8, 68, 253, 93, "", true, false},
    {ControlId::kStartB, "StartB", Kind::kButton, 274, 58, 75, 25, texts::kStart, true, false},
    {ControlId::kQuitB, "QuitB", Kind::kButton, 272, 138, 75, 25, texts::kQuit, true, true},
    // The caption label of FileName, 3 pixels above it. Each label's box is as wide as the
    // control below it (the credit line's, as the log above it): far more than its text
    // takes in MS Sans Serif, so that a wider face put in its place (as Wine does) never
    // cuts the text off.
    {ControlId::kFileNameLabel, "FileNameLabel", Kind::kLabel, 8, 24 - 3 - 13, 255, 13,
     texts::kFileNameLabel, false, false},
    {ControlId::kStatus, "status", Kind::kLabel, 8, 52, 253, 13, texts::kStatusLabel, false, false},
    {ControlId::kLabel2, "Label2", Kind::kLabel, 10, 168, 251, 13, texts::kCredit, false, false},
    {ControlId::kImage1, "Image1", Kind::kPicture, 292, 94, 32, 32, "", false, false},
}};

// Each control sits at its id's index, so that Get cannot answer with another one.
constexpr bool IndexedById() {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    if (IndexOf(kControls[i].id) != i) return false;
  }
  return true;
}
static_assert(IndexedById(), "layout::kControls must list the controls in ControlId's order");

constexpr const Control& Get(ControlId id) { return kControls[IndexOf(id)]; }

}  // namespace varnholt::layout
