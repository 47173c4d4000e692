// A real main window in the test's own thread, driven through the Win32 API as a user's
// clicks and keys would drive it. Under Wine it runs on the null graphics driver.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/utf16_win32.h"
#include "ui/layout.h"
#include "ui/unit1.h"
#include "ui/win32/encoding_win32.h"
#include "ui/win32/main_window.h"

namespace varnholt::win32::testing {

using layout::ControlId;

// The DPI the test prefix runs at (VARNHOLT_EXPECT_DPI), 96 unless told.
inline UINT ExpectedDpi() {
  const char* dpi = std::getenv("VARNHOLT_EXPECT_DPI");
  return dpi != nullptr ? static_cast<UINT>(std::atoi(dpi)) : 96;
}

// The clipboard's text, as UTF-8.
inline std::string FromClipboard() {
  std::string text;
  if (!::OpenClipboard(nullptr)) return "(clipboard not open)";
  if (const HANDLE mem = ::GetClipboardData(CF_UNICODETEXT)) {
    text = Utf16ToUtf8(static_cast<const wchar_t*>(::GlobalLock(mem)));
    ::GlobalUnlock(mem);
  }
  ::CloseClipboard();
  return text;
}

// The height of a row of text in a control's font.
inline int RowHeightOf(HWND control) {
  TEXTMETRICW tm{};
  const HDC dc = ::GetDC(control);
  const HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  ::GetTextMetricsW(dc, &tm);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return tm.tmHeight;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindow::Options options;
    options.open_file_name = [this](OPENFILENAMEW* ofn) { return dialog_ ? dialog_(ofn) : FALSE; };
    options.popup_menu = [this](HMENU menu, POINT at, HWND owner) {
      return popup_ ? popup_(menu, at, owner) : 0u;
    };
    view_ = std::make_unique<MainWindow>(std::move(options));
    form_ = std::make_unique<Tmain>(*view_);
    ASSERT_TRUE(view_->Create(*form_));
    view_->Show(SW_SHOWNORMAL);
    ::SetForegroundWindow(view_->hwnd());
  }

  void TearDown() override {
    view_.reset();
    form_.reset();
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }

  HWND Window() const { return view_->hwnd(); }
  HWND C(ControlId id) const { return view_->Control(id); }
  std::string Text(HWND w) const { return Utf16ToUtf8(WindowText(w)); }
  std::string Text(ControlId id) const { return Text(C(id)); }
  bool Enabled(ControlId id) const { return ::IsWindowEnabled(C(id)) != FALSE; }

  // What typing or pasting into FileName does: the edit's text changes, EN_CHANGE follows.
  void Type(const std::string& utf8) {
    ::SendMessageW(C(ControlId::kFileName), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(Utf8ToUtf16(utf8).c_str()));
  }
  void Click(ControlId id) { ::SendMessageW(C(id), BM_CLICK, 0, 0); }

  // The lines of Info, as UTF-8, as WM_GETTEXT gives them (see LogView::kMostText).
  std::vector<std::string> Log() const { return LinesOf(Text(ControlId::kInfo)); }
  // The lines of a text that ends each but the last in CR LF.
  static std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }

  // A control's rectangle in the window's client coordinates.
  RECT ClientRectOf(HWND control) const {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  int Scale(int pixels) const { return ::MulDiv(pixels, static_cast<int>(view_->dpi()), 96); }

  OpenFileNameCall dialog_;  // what the file dialog does when BrowseB asks for it
  PopupMenuCall popup_;      // what a context menu does when it opens
  std::unique_ptr<MainWindow> view_;
  std::unique_ptr<Tmain> form_;
};

}  // namespace varnholt::win32::testing
