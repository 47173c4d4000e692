// Info, the run's log: a read-only view of LogLines that lays out and paints only the lines
// in sight, so that a log of millions of lines costs a run no more than a screenful does. It
// answers what a reader of a multi-line edit asks (WM_GETTEXT, EM_GETSEL, EM_SETSEL, WM_COPY,
// EM_GETLINECOUNT, EM_GETFIRSTVISIBLELINE) in the same character offsets, selects with the
// mouse and Ctrl+A, copies with Ctrl+C, and wraps a line too long for its width at a space.
// Unlike a wrapping edit's, its line counts and first visible line count the log's lines, not
// the rows they wrap into.
//
// What others may read of it is bounded, as the log may hold a gigabyte:
// - WM_GETTEXT and WM_GETTEXTLENGTH give the whole text while it is at most kMostText
//   characters, and of a longer one its first lines up to there (a first line longer than
//   that cut at kMostText), so that a reader that asks the length and then the text never
//   holds more than a few megabytes, nor do we to hand it over. Starting at the text's start
//   keeps EM_GETSEL's offsets true of what they give. The whole log goes out as the user
//   takes it: Ctrl+A, Ctrl+C.
// - Screen readers (WM_GETOBJECT, see LogAccessible) read it as a read-only text named by
//   its label, whose value is what is in sight: from the first line in sight to the end of
//   the last row shown. Scrolling with the keys moves it on, and each change of what is in
//   sight is announced (EVENT_OBJECT_VALUECHANGE).
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/win32/log_accessible.h"
#include "ui/win32/log_lines.h"

namespace varnholt::win32 {

class LogView {
 public:
  static constexpr wchar_t kClassName[] = L"VarnholtLog";
  // The vertical scroll bar shows always, disabled while every line is in sight.
  static constexpr DWORD kStyle = WS_VSCROLL | WS_TABSTOP;

  // Registers the window class of the view once in the process; false if the system refused.
  static bool Register(HINSTANCE instance);

  // Some 25,000 lines of a run's log, 2 MiB in UTF-16.
  static constexpr std::size_t kMostText = std::size_t{1} << 20;

  LogView() = default;
  ~LogView();
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;

  // What the context menu's key or a right click asks for, with the point on the screen
  // ((-1, -1) from the keyboard), as WM_CONTEXTMENU gives it.
  std::function<void(POINT)> on_context_menu;

  // Adds a last line (Windows-1251 bytes); the display catches up at the next Show.
  void Append(std::string_view line);
  // Brings the display up to the lines appended: the scroll bar, and the last line in sight
  // when the view showed the end before. Paints at the next WM_PAINT.
  void Show();
  // Forgets every line and repaints at once.
  void Clear();

  const LogLines& lines() const { return lines_; }

 private:
  // A row of a wrapped line: characters [begin, end) of its text.
  struct Row {
    std::size_t begin, end;
  };

  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

  // Paints the lines in sight into dc, as WM_PAINT and WM_PRINTCLIENT ask.
  void Paint(HDC dc);
  void OnSetFont(HFONT font, bool redraw);
  void OnVScroll(int code);
  void OnKeyDown(WPARAM key);
  void OnChar(WPARAM c);
  void OnMouse(UINT msg, WPARAM keys, POINT at);
  void OnMouseWheel(int delta);
  // The characters WM_GETTEXT gives at most (see kMostText).
  std::size_t TextLength() const;
  LRESULT OnGetText(std::size_t room, wchar_t* out) const;
  LRESULT OnGetObject(WPARAM flags, LPARAM object);
  // The text in sight, as screen readers read it.
  std::wstring TextInSight() const;
  // Tells screen readers that what is in sight may have changed.
  void ValueChanged() const;
  void ReleaseAccessible();
  LRESULT OnGetSel(DWORD* start, DWORD* end) const;
  void OnSetSel(int start, int end);

  // The rows of text at the client's width, in dc (the font selected).
  std::vector<Row> Wrap(HDC dc, const std::wstring& text) const;
  std::wstring LineText(std::size_t i) const;
  int RowsInSight() const;
  // The first line to show for the last one to be in sight.
  std::size_t LastTop(HDC dc) const;
  void Relayout();
  void UpdateScrollBar();
  void ScrollTo(std::size_t top);
  void ScrollBy(long long lines);
  // The offset in the whole text under a point of the client area.
  std::size_t OffsetAt(POINT at) const;
  void Select(std::size_t anchor, std::size_t caret);
  // Puts the caret, while the view has the focus, where the selection ends: as a read-only
  // edit shows it, and out of sight when that line is.
  void PlaceCaret() const;
  void Copy() const;

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;  // the parent's
  int line_height_ = 16;
  int margin_ = 2;
  LogLines lines_;
  std::size_t top_ = 0;       // the first line in sight
  std::size_t last_top_ = 0;  // top_ with the last line in sight, as of the last layout
  std::size_t anchor_ = 0;    // the selection, from where it began to where it ends
  std::size_t caret_ = 0;
  bool selecting_ = false;  // the mouse button is down
  int wheel_ = 0;           // the part of a wheel notch not yet scrolled

  // What screen readers read, made when the first one asks; this holds one reference.
  LogAccessible* accessible_ = nullptr;
};

}  // namespace varnholt::win32
