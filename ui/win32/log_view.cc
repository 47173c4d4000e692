#include "ui/win32/log_view.h"

// After windows.h, which it needs.
#include <windowsx.h>

#include <algorithm>
#include <climits>

#include "ui/win32/encoding_win32.h"

namespace varnholt::win32 {
namespace {

constexpr WPARAM kCtrlA = 0x01;  // the characters that Ctrl+A and Ctrl+C type
constexpr WPARAM kCtrlC = 0x03;

// A device context of the view's window with its font, for measuring.
class MeasuringDc {
 public:
  MeasuringDc(HWND w, HFONT font) : w_(w), dc_(::GetDC(w)) {
    old_ = ::SelectObject(dc_, font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT));
  }
  ~MeasuringDc() {
    ::SelectObject(dc_, old_);
    ::ReleaseDC(w_, dc_);
  }
  MeasuringDc(const MeasuringDc&) = delete;
  MeasuringDc& operator=(const MeasuringDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND w_;
  HDC dc_;
  HGDIOBJ old_;
};

int Extent(HDC dc, const wchar_t* text, std::size_t n) {
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text, static_cast<int>(n), &size);
  return size.cx;
}

}  // namespace

bool LogView::Register(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &LogView::Proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_IBEAM);
  wc.lpszClassName = kClassName;
  // No background brush: the paint fills every pixel itself, which spares a flicker.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

LogView::~LogView() { ReleaseAccessible(); }

void LogView::Append(std::string_view line) { lines_.Append(line); }

void LogView::Show() {
  if (hwnd_ == nullptr) return;
  const bool at_end = top_ >= last_top_;
  Relayout();
  if (at_end) top_ = last_top_;
  UpdateScrollBar();
  ::InvalidateRect(hwnd_, nullptr, FALSE);
  PlaceCaret();
  ValueChanged();
}

void LogView::Clear() {
  lines_.Clear();
  top_ = last_top_ = anchor_ = caret_ = 0;
  if (hwnd_ == nullptr) return;
  UpdateScrollBar();
  ::InvalidateRect(hwnd_, nullptr, FALSE);
  ::UpdateWindow(hwnd_);
  ValueChanged();
}

LRESULT CALLBACK LogView::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<LogView*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = w;
    ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<LogView*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(w, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    self->ReleaseAccessible();
    ::SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
  }
  return self->Handle(msg, wp, lp);
}

LRESULT LogView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      Paint(::BeginPaint(hwnd_, &ps));
      ::EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wp));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint fills the whole client area
    case WM_SIZE:
      Show();
      return 0;
    case WM_SETFONT:
      OnSetFont(reinterpret_cast<HFONT>(wp), LOWORD(lp) != 0);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_VSCROLL:
      OnVScroll(LOWORD(wp));
      return 0;
    case WM_MOUSEWHEEL:
      OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wp));
      return 0;
    case WM_KEYDOWN:
      OnKeyDown(wp);
      return 0;
    case WM_CHAR:
      OnChar(wp);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      OnMouse(msg, wp, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_CAPTURECHANGED:
      selecting_ = false;
      return 0;
    case WM_SETFOCUS:
      ::CreateCaret(hwnd_, nullptr, 1, line_height_);
      PlaceCaret();
      ::ShowCaret(hwnd_);
      // The selection shows in the colours of a focused control.
      ::InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      ::DestroyCaret();
      ::InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_CONTEXTMENU:
      if (on_context_menu) on_context_menu(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_GETDLGCODE:
      // The arrows and Ctrl+A, Ctrl+C are the log's; Tab moves on from it as from any control.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(TextLength());
    case WM_GETTEXT:
      return OnGetText(wp, reinterpret_cast<wchar_t*>(lp));
    case WM_GETOBJECT:
      return OnGetObject(wp, lp);
    case WM_SETTEXT:
      return FALSE;  // read-only: only the program's lines go in
    case EM_GETSEL:
      return OnGetSel(reinterpret_cast<DWORD*>(wp), reinterpret_cast<DWORD*>(lp));
    case EM_SETSEL:
      OnSetSel(static_cast<int>(wp), static_cast<int>(lp));
      return 0;
    case WM_COPY:
      Copy();
      return 0;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(std::max<std::size_t>(lines_.count(), 1));
    case EM_GETFIRSTVISIBLELINE:
      return static_cast<LRESULT>(top_);
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

void LogView::Paint(HDC dc) {
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const HGDIOBJ old =
      ::SelectObject(dc, font_ != nullptr ? font_ : ::GetStockObject(DEFAULT_GUI_FONT));
  const bool focused = ::GetFocus() == hwnd_;
  const COLORREF colours[2][2] = {
      {::GetSysColor(COLOR_WINDOWTEXT), ::GetSysColor(COLOR_WINDOW)},
      {::GetSysColor(focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT),
       ::GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE)},
  };
  const std::size_t sel_begin = std::min(anchor_, caret_);
  const std::size_t sel_end = std::max(anchor_, caret_);
  auto fill = [&](const RECT& r, bool selected) {
    ::SetBkColor(dc, colours[selected][1]);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  };

  int y = 0;
  for (std::size_t i = top_; i < lines_.count() && y < client.bottom; ++i) {
    const std::wstring text = LineText(i);
    const std::size_t start = lines_.Start(i);
    // The selection within this line's text.
    const std::size_t from = std::clamp(sel_begin, start, start + text.size()) - start;
    const std::size_t to = std::clamp(sel_end, start, start + text.size()) - start;
    for (const Row& row : Wrap(dc, text)) {
      if (y >= client.bottom) break;
      fill(RECT{0, y, client.right, y + line_height_}, false);
      // Up to three runs: before the selection, in it, after it.
      const std::size_t cuts[4] = {row.begin, std::clamp(from, row.begin, row.end),
                                   std::clamp(to, row.begin, row.end), row.end};
      int x = margin_;
      for (int run = 0; run < 3; ++run) {
        const std::size_t n = cuts[run + 1] - cuts[run];
        if (n == 0) continue;
        const bool selected = run == 1;
        const int width = Extent(dc, text.data() + cuts[run], n);
        const RECT box{x, y, x + width, y + line_height_};
        ::SetTextColor(dc, colours[selected][0]);
        ::SetBkColor(dc, colours[selected][1]);
        ::ExtTextOutW(dc, x, y, ETO_OPAQUE, &box, text.data() + cuts[run], static_cast<UINT>(n),
                      nullptr);
        x += width;
      }
      y += line_height_;
    }
  }
  if (y < client.bottom) fill(RECT{0, y, client.right, client.bottom}, false);
  ::SelectObject(dc, old);
}

void LogView::OnSetFont(HFONT font, bool redraw) {
  font_ = font;
  const MeasuringDc dc(hwnd_, font_);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc.get(), &tm);
  line_height_ = std::max<int>(1, tm.tmHeight);
  // As an edit's margins for the font: some way off the border, scaled with the font.
  margin_ = std::max<int>(1, tm.tmAveCharWidth / 2);
  Show();
  if (redraw) ::UpdateWindow(hwnd_);
}

void LogView::OnVScroll(int code) {
  const long long page = std::max(1, RowsInSight() - 1);
  switch (code) {
    case SB_LINEUP:
      ScrollBy(-1);
      break;
    case SB_LINEDOWN:
      ScrollBy(1);
      break;
    case SB_PAGEUP:
      ScrollBy(-page);
      break;
    case SB_PAGEDOWN:
      ScrollBy(page);
      break;
    case SB_TOP:
      ScrollTo(0);
      break;
    case SB_BOTTOM:
      ScrollTo(last_top_);
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // The 32-bit position: the message's own is cut to 16 bits, short of a long log.
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      ::GetScrollInfo(hwnd_, SB_VERT, &si);
      ScrollTo(static_cast<std::size_t>(std::max(0, si.nTrackPos)));
      break;
    }
    default:
      break;
  }
}

void LogView::OnKeyDown(WPARAM key) {
  const bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
  const long long page = std::max(1, RowsInSight() - 1);
  switch (key) {
    case VK_UP:
      ScrollBy(-1);
      break;
    case VK_DOWN:
      ScrollBy(1);
      break;
    case VK_PRIOR:
      ScrollBy(-page);
      break;
    case VK_NEXT:
      ScrollBy(page);
      break;
    case VK_HOME:
      ScrollTo(0);
      break;
    case VK_END:
      ScrollTo(last_top_);
      break;
    case VK_INSERT:
      if (ctrl) Copy();
      break;
    default:
      break;
  }
}

void LogView::OnChar(WPARAM c) {
  if (c == kCtrlA) Select(0, lines_.length());
  if (c == kCtrlC) Copy();
}

void LogView::OnMouse(UINT msg, WPARAM keys, POINT at) {
  switch (msg) {
    case WM_LBUTTONDOWN: {
      ::SetFocus(hwnd_);
      const std::size_t offset = OffsetAt(at);
      Select((keys & MK_SHIFT) != 0 ? anchor_ : offset, offset);
      selecting_ = true;
      ::SetCapture(hwnd_);
      break;
    }
    case WM_MOUSEMOVE: {
      if (!selecting_) break;
      // Dragged past the top or the bottom, the lines scroll by.
      RECT client{};
      ::GetClientRect(hwnd_, &client);
      if (at.y < 0) ScrollBy(-1);
      if (at.y >= client.bottom) ScrollBy(1);
      at.y = std::clamp<LONG>(at.y, 0, std::max<LONG>(0, client.bottom - 1));
      Select(anchor_, OffsetAt(at));
      break;
    }
    case WM_LBUTTONUP:
      if (selecting_) ::ReleaseCapture();
      selecting_ = false;
      break;
    default:
      break;
  }
}

void LogView::OnMouseWheel(int delta) {
  UINT per_notch = 3;
  ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &per_notch, 0);
  wheel_ += delta;
  const int notches = wheel_ / WHEEL_DELTA;
  wheel_ %= WHEEL_DELTA;
  const long long lines = per_notch == WHEEL_PAGESCROLL ? std::max(1, RowsInSight() - 1)
                                                        : static_cast<long long>(per_notch);
  ScrollBy(-notches * lines);
}

std::size_t LogView::TextLength() const {
  const std::size_t length = lines_.length();
  if (length <= kMostText) return length;
  // Up to the end of the last line that ends within the bound.
  const std::size_t line = lines_.LineAt(kMostText);
  const std::size_t end = lines_.Start(line) + lines_.Line(line).size();
  if (end <= kMostText) return end;
  return line > 0 ? lines_.Start(line) - 2 : kMostText;  // before the CR LF that ends line - 1
}

LRESULT LogView::OnGetText(std::size_t room, wchar_t* out) const {
  if (room == 0 || out == nullptr) return 0;
  const std::wstring text = lines_.Text(0, std::min(room - 1, TextLength()));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return static_cast<LRESULT>(text.size());
}

LRESULT LogView::OnGetObject(WPARAM flags, LPARAM object) {
  // The id comes as a DWORD, which a 64-bit lParam may hold sign-extended or not. Other ids
  // (UI Automation's own among them) get the system's answer, and UI Automation then reads
  // this one through its bridge.
  if (static_cast<DWORD>(object) != static_cast<DWORD>(OBJID_CLIENT)) {
    return ::DefWindowProcW(hwnd_, WM_GETOBJECT, flags, object);
  }
  if (accessible_ == nullptr) {
    accessible_ = LogAccessible::Create(hwnd_, [this] { return TextInSight(); });
    if (accessible_ == nullptr) return ::DefWindowProcW(hwnd_, WM_GETOBJECT, flags, object);
  }
  return ::LresultFromObject(__uuidof(IAccessible), flags, static_cast<IAccessible*>(accessible_));
}

std::wstring LogView::TextInSight() const {
  if (lines_.count() == 0 || hwnd_ == nullptr) return {};
  // The rows that Paint shows, the last one even if only in part.
  const MeasuringDc dc(hwnd_, font_);
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const std::size_t from = lines_.Start(top_);
  std::size_t to = from;
  int y = 0;
  for (std::size_t i = top_; i < lines_.count() && y < client.bottom; ++i) {
    const std::wstring text = LineText(i);
    for (const Row& row : Wrap(dc.get(), text)) {
      if (y >= client.bottom) break;
      to = lines_.Start(i) + row.end;
      y += line_height_;
    }
  }
  return lines_.Text(from, to);
}

void LogView::ValueChanged() const {
  // Only once a reader has asked for the object: until then none has a value to read again.
  if (accessible_ != nullptr && hwnd_ != nullptr) {
    ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
  }
}

void LogView::ReleaseAccessible() {
  if (accessible_ == nullptr) return;
  accessible_->Detach();
  accessible_->Release();
  accessible_ = nullptr;
}

LRESULT LogView::OnGetSel(DWORD* start, DWORD* end) const {
  const auto begin = static_cast<DWORD>(std::min<std::size_t>(std::min(anchor_, caret_), MAXDWORD));
  const auto finish =
      static_cast<DWORD>(std::min<std::size_t>(std::max(anchor_, caret_), MAXDWORD));
  if (start != nullptr) *start = begin;
  if (end != nullptr) *end = finish;
  // As an edit answers: both in one value, or -1 when either does not fit in 16 bits.
  if (begin > 0xFFFF || finish > 0xFFFF) return -1;
  return static_cast<LRESULT>(MAKELONG(begin, finish));
}

void LogView::OnSetSel(int start, int end) {
  // As an edit takes them: a start of -1 keeps no selection; a negative end is the end.
  if (start == -1) {
    Select(caret_, caret_);
    return;
  }
  const std::size_t length = lines_.length();
  const std::size_t from = start < 0 ? length : std::min<std::size_t>(start, length);
  const std::size_t to = end < 0 ? length : std::min<std::size_t>(end, length);
  Select(from, to);
}

std::vector<LogView::Row> LogView::Wrap(HDC dc, const std::wstring& text) const {
  std::vector<Row> rows;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const int width = std::max<int>(1, client.right - 2 * margin_);
  std::size_t pos = 0;
  do {
    int fit = 0;
    SIZE size{};
    // No row holds more characters than it has pixels: measuring no further keeps a line of
    // a megabyte from being measured whole for each of its rows.
    const std::size_t most = std::min(text.size() - pos, static_cast<std::size_t>(width) + 1);
    ::GetTextExtentExPointW(dc, text.data() + pos, static_cast<int>(most), width, &fit, nullptr,
                            &size);
    std::size_t end = pos + static_cast<std::size_t>(std::max(fit, 1));
    if (end < text.size()) {
      // At the last space that fits, which stays on the row, as an edit wraps; a word wider
      // than the row is cut where the row ends.
      const std::size_t space = text.find_last_of(L' ', end);
      if (space != std::wstring::npos && space > pos) end = space + 1;
    }
    end = std::min(end, text.size());
    rows.push_back({pos, end});
    pos = end;
  } while (pos < text.size());
  return rows;
}

std::wstring LogView::LineText(std::size_t i) const { return lines_.Wide(i); }

int LogView::RowsInSight() const {
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  return std::max<int>(1, client.bottom / line_height_);
}

std::size_t LogView::LastTop(HDC dc) const {
  const auto room = static_cast<std::size_t>(RowsInSight());
  std::size_t rows = 0;
  for (std::size_t i = lines_.count(); i-- > 0;) {
    rows += Wrap(dc, LineText(i)).size();
    if (rows > room) return std::min(i + 1, lines_.count() - 1);
  }
  return 0;
}

void LogView::Relayout() {
  const MeasuringDc dc(hwnd_, font_);
  last_top_ = LastTop(dc.get());
  top_ = std::min(top_, last_top_);
}

void LogView::UpdateScrollBar() {
  // In lines: the range ends where the last line comes into sight.
  const std::size_t count = lines_.count();
  SCROLLINFO si{sizeof si, SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  si.nMax = static_cast<int>(std::min<std::size_t>(count > 0 ? count - 1 : 0, INT_MAX));
  si.nPage = static_cast<UINT>(std::min<std::size_t>(count > 0 ? count - last_top_ : 1, INT_MAX));
  si.nPos = static_cast<int>(std::min<std::size_t>(top_, INT_MAX));
  ::SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
}

void LogView::ScrollTo(std::size_t top) {
  top = std::min(top, last_top_);
  if (top == top_) return;
  top_ = top;
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  si.nPos = static_cast<int>(std::min<std::size_t>(top_, INT_MAX));
  ::SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
  ::InvalidateRect(hwnd_, nullptr, FALSE);
  PlaceCaret();
  ValueChanged();
}

void LogView::ScrollBy(long long lines) {
  const auto top = static_cast<long long>(top_) + lines;
  ScrollTo(top < 0 ? 0 : static_cast<std::size_t>(top));
}

std::size_t LogView::OffsetAt(POINT at) const {
  if (lines_.count() == 0) return 0;
  const MeasuringDc dc(hwnd_, font_);
  long long row = at.y < 0 ? 0 : at.y / line_height_;
  for (std::size_t i = top_; i < lines_.count(); ++i) {
    const std::wstring text = LineText(i);
    const std::vector<Row> rows = Wrap(dc.get(), text);
    if (row >= static_cast<long long>(rows.size())) {
      row -= static_cast<long long>(rows.size());
      continue;
    }
    // The character boundary nearest the point within its row.
    const Row& r = rows[static_cast<std::size_t>(row)];
    const int x = at.x - margin_;
    std::size_t column = r.begin;
    int left = 0;
    for (std::size_t c = r.begin; c < r.end; ++c) {
      const int right = Extent(dc.get(), text.data() + r.begin, c + 1 - r.begin);
      if (x < (left + right) / 2) break;
      column = c + 1;
      left = right;
    }
    return lines_.Start(i) + column;
  }
  return lines_.length();
}

void LogView::Select(std::size_t anchor, std::size_t caret) {
  if (anchor == anchor_ && caret == caret_) return;
  anchor_ = anchor;
  caret_ = caret;
  ::InvalidateRect(hwnd_, nullptr, FALSE);
  PlaceCaret();
}

void LogView::PlaceCaret() const {
  if (::GetFocus() != hwnd_) return;
  POINT at{-line_height_, -line_height_};  // out of sight
  if (lines_.count() > 0) {
    const MeasuringDc dc(hwnd_, font_);
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const std::size_t line = lines_.LineAt(caret_);
    const std::size_t column = std::min(caret_ - lines_.Start(line), lines_.Size(line));
    int y = 0;
    for (std::size_t i = top_; i <= line && y < client.bottom; ++i) {
      const std::wstring text = LineText(i);
      for (const Row& row : Wrap(dc.get(), text)) {
        // The caret at a row's end stays on that row, but for the last one's.
        if (i == line && column >= row.begin && (column < row.end || row.end == text.size())) {
          at = {margin_ + Extent(dc.get(), text.data() + row.begin, column - row.begin), y};
          break;
        }
        y += line_height_;
      }
    }
  }
  ::SetCaretPos(at.x, at.y);
}

void LogView::Copy() const {
  const std::size_t begin = std::min(anchor_, caret_);
  const std::size_t end = std::max(anchor_, caret_);
  if (begin == end) return;
  const std::wstring text = lines_.Text(begin, end);
  const HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (mem == nullptr) return;
  auto* out = static_cast<wchar_t*>(::GlobalLock(mem));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  ::GlobalUnlock(mem);
  if (!::OpenClipboard(hwnd_)) {
    ::GlobalFree(mem);
    return;
  }
  ::EmptyClipboard();
  // The clipboard owns the memory once it took it.
  if (::SetClipboardData(CF_UNICODETEXT, mem) == nullptr) ::GlobalFree(mem);
  ::CloseClipboard();
}

}  // namespace varnholt::win32
