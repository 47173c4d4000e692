// The window as it opens: class, frame, controls, captions, fonts, geometry and tab order
// against the layout table, at the prefix's DPI and after a change of DPI.
#include "ui/win32/tests/window_fixture.h"

namespace varnholt::win32::testing {
namespace {

std::wstring ClassName(HWND w) {
  wchar_t name[64] = {};
  ::GetClassNameW(w, name, 64);
  return name;
}

const wchar_t* ExpectedClass(layout::Kind kind) {
  switch (kind) {
    case layout::Kind::kButton:
      return L"Button";
    case layout::Kind::kEdit:
      return L"Edit";
    case layout::Kind::kLog:
      return LogView::kClassName;
    case layout::Kind::kLabel:
    case layout::Kind::kPicture:
      return L"Static";
  }
  return L"";
}

LOGFONTW FontOf(HWND w) {
  LOGFONTW lf{};
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0));
  ::GetObjectW(font, sizeof lf, &lf);
  return lf;
}

// What the system sends a window moved to a monitor of another DPI.
void ChangeDpi(HWND window, UINT dpi) {
  RECT suggested{0, 0, ::MulDiv(layout::kClientWidth, static_cast<int>(dpi), 96),
                 ::MulDiv(layout::kClientHeight, static_cast<int>(dpi), 96)};
  ::AdjustWindowRectExForDpi(&suggested, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE, 0, dpi);
  ::OffsetRect(&suggested, 40 - suggested.left, 30 - suggested.top);
  ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

// The ink of text drawn in a control's font, black on white: the sum of its pixels'
// darkness, which a bold face raises by a good part.
long long InkOf(HWND control, const std::wstring& text) {
  constexpr int kWidth = 400, kHeight = 100;
  const HDC dc = ::CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
  const HGDIOBJ old_font =
      ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  const RECT all{0, 0, kWidth, kHeight};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::SetBkMode(dc, TRANSPARENT);
  ::TextOutW(dc, 4, 4, text.c_str(), static_cast<int>(text.size()));
  ::GdiFlush();
  long long ink = 0;
  for (int i = 0; i < kWidth * kHeight; ++i)
    ink += 255 - (static_cast<const DWORD*>(bits)[i] & 0xFF);
  ::SelectObject(dc, old_font);
  ::SelectObject(dc, old_bitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return ink;
}

TEST_F(WindowTest, OpensAsTheTableSays) {
  EXPECT_EQ(view_->dpi(), ExpectedDpi());
  EXPECT_EQ(ClassName(Window()), L"Tmain");
  EXPECT_EQ(Text(Window()), "Varnholt");
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(Window(), GWL_STYLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), DWORD{WS_CAPTION | WS_SYSMENU});
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  EXPECT_EQ(::GetClassLongPtrW(Window(), GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  EXPECT_NE(::SendMessageW(Window(), WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_NE(::SendMessageW(C(ControlId::kImage1), STM_GETICON, 0, 0), 0);

  for (const layout::Control& c : layout::kControls) {
    SCOPED_TRACE(std::string(c.name));
    const HWND w = C(c.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ClassName(w), ExpectedClass(c.kind));
    if (c.kind == layout::Kind::kPicture) continue;
    EXPECT_EQ(WindowText(w), Cp1251ToUtf16(c.caption));
    const LOGFONTW lf = FontOf(w);
    EXPECT_EQ(std::wstring(lf.lfFaceName), L"MS Sans Serif");
    EXPECT_EQ(lf.lfHeight, -Scale(layout::kFontPixelHeight));
    EXPECT_EQ(lf.lfWeight, c.id == ControlId::kQuitB ? FW_BOLD : FW_NORMAL);
  }
  EXPECT_FALSE(Enabled(ControlId::kStartB));
  EXPECT_TRUE(Enabled(ControlId::kBrowseB));
  EXPECT_TRUE(Enabled(ControlId::kFileName));
  EXPECT_TRUE(Enabled(ControlId::kQuitB));

  // The log has its vertical scroll bar, and takes no text but the program's: typing,
  // pasting, cutting and setting its text leave it as it is.
  const HWND info = C(ControlId::kInfo);
  const auto log_style = static_cast<DWORD>(::GetWindowLongPtrW(info, GWL_STYLE));
  EXPECT_EQ(log_style & (WS_VSCROLL | WS_TABSTOP), DWORD{WS_VSCROLL | WS_TABSTOP});
  view_->AppendLog("line");
  ::SendMessageW(info, EM_SETSEL, 0, -1);
  ::SendMessageW(info, WM_CHAR, L'x', 0);
  ::SendMessageW(info, WM_CHAR, VK_BACK, 0);
  ::SendMessageW(info, WM_PASTE, 0, 0);
  ::SendMessageW(info, WM_CUT, 0, 0);
  ::SendMessageW(info, WM_CLEAR, 0, 0);
  ::SendMessageW(info, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"other"));
  EXPECT_EQ(Text(info), "line");
}

TEST_F(WindowTest, IsCentredOnTheDesktop) {
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT frame{};
  ::GetWindowRect(Window(), &frame);
  EXPECT_NEAR(frame.left + frame.right, work.left + work.right, 1);
  EXPECT_NEAR(frame.top + frame.bottom, work.top + work.bottom, 1);
}

TEST_F(WindowTest, GeometryFollowsTheTableAtThisDpi) {
  ASSERT_EQ(view_->dpi(), ExpectedDpi());
  RECT client{};
  ::GetClientRect(Window(), &client);
  EXPECT_EQ(client.right, Scale(layout::kClientWidth));
  EXPECT_EQ(client.bottom, Scale(layout::kClientHeight));
  for (const layout::Control& c : layout::kControls) {
    SCOPED_TRACE(std::string(c.name));
    const RECT r = ClientRectOf(C(c.id));
    EXPECT_EQ(r.left, Scale(c.x));
    EXPECT_EQ(r.top, Scale(c.y));
    EXPECT_EQ(r.right - r.left, Scale(c.width));
    EXPECT_EQ(r.bottom - r.top, Scale(c.height));
    // Nothing is clipped by the frame.
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, client.right);
    EXPECT_LE(r.bottom, client.bottom);
  }
}

// Every label's text, measured in the label's own font at this DPI, fits in the label: a
// static control cuts off what does not.
TEST_F(WindowTest, LabelsHoldTheirWholeText) {
  for (const layout::Control& c : layout::kControls) {
    if (c.kind != layout::Kind::kLabel) continue;
    SCOPED_TRACE(std::string(c.name));
    const HWND label = C(c.id);
    const std::wstring text = WindowText(label);
    const HDC dc = ::GetDC(label);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    ASSERT_TRUE(::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size));
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT room{};
    ::GetClientRect(label, &room);
    EXPECT_GT(size.cx, Scale(layout::kFontPixelHeight));  // measured in a real font
    EXPECT_LE(size.cx, room.right);
    EXPECT_LE(size.cy, room.bottom);
  }
}

TEST_F(WindowTest, FollowsAChangeOfDpi) {
  for (UINT dpi : {UINT{192}, UINT{144}, UINT{96}}) {
    SCOPED_TRACE(dpi);
    ChangeDpi(Window(), dpi);
    ASSERT_EQ(view_->dpi(), dpi);
    RECT client{};
    ::GetClientRect(Window(), &client);
    EXPECT_EQ(client.right, Scale(layout::kClientWidth));
    EXPECT_EQ(client.bottom, Scale(layout::kClientHeight));
    const layout::Control& quit = layout::Get(ControlId::kQuitB);
    const RECT r = ClientRectOf(C(ControlId::kQuitB));
    EXPECT_EQ(r.left, Scale(quit.x));
    EXPECT_EQ(r.bottom, Scale(quit.y + quit.height));
    EXPECT_EQ(FontOf(C(ControlId::kQuitB)).lfHeight, -Scale(layout::kFontPixelHeight));
    EXPECT_EQ(FontOf(C(ControlId::kInfo)).lfHeight, -Scale(layout::kFontPixelHeight));
  }
}

// "Выход" reads as bold at every DPI: in QuitB's face it takes clearly more ink than in the
// face of the other buttons.
TEST_F(WindowTest, QuitBIsBoldAtEveryDpi) {
  for (UINT dpi : {ExpectedDpi(), UINT{96}, UINT{120}, UINT{144}, UINT{192}}) {
    SCOPED_TRACE(dpi);
    if (dpi != view_->dpi()) ChangeDpi(Window(), dpi);
    ASSERT_EQ(view_->dpi(), dpi);
    const std::wstring caption = WindowText(C(ControlId::kQuitB));
    const long long bold = InkOf(C(ControlId::kQuitB), caption);
    const long long regular = InkOf(C(ControlId::kStartB), caption);
    EXPECT_GT(bold * 10, regular * 13) << bold << " against " << regular;
  }
}

// Screen readers name a box after the label just before it in z-order.
TEST_F(WindowTest, EachBoxComesJustAfterTheLabelThatNamesIt) {
  struct Row {
    ControlId label, box;
  };
  for (const Row row : {Row{ControlId::kFileNameLabel, ControlId::kFileName},
                        {ControlId::kStatus, ControlId::kInfo}}) {
    EXPECT_EQ(::GetWindow(C(row.box), GW_HWNDPREV), C(row.label)) << layout::Get(row.box).name;
  }
}

TEST_F(WindowTest, TabKeyFollowsTheTableOrder) {
  Type(R"(C:\Saves\sphereworld.scp)");  // StartB takes focus only when enabled
  ASSERT_TRUE(Enabled(ControlId::kStartB));
  std::vector<HWND> order;
  for (const layout::Control& c : layout::kControls) {
    if (c.takes_focus) order.push_back(C(c.id));
  }
  // The order the dialog manager computes, round and round.
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(::GetNextDlgTabItem(Window(), order[i], FALSE), order[(i + 1) % order.size()])
        << "after " << layout::kControls[i].name;
  }
  // And what the Tab key does through the dialog keyboard interface.
  ::SetFocus(order[0]);
  ASSERT_EQ(::GetFocus(), order[0]);
  for (std::size_t i = 1; i <= order.size(); ++i) {
    MSG tab{::GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(::IsDialogMessageW(Window(), &tab));
    EXPECT_EQ(::GetFocus(), order[i % order.size()]) << "tab " << i;
  }
  // No label takes the focus.
  for (const layout::Control& c : layout::kControls) {
    if (!c.takes_focus) {
      EXPECT_EQ(::GetWindowLongPtrW(C(c.id), GWL_STYLE) & WS_TABSTOP, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnholt::win32::testing
