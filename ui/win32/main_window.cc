// The window itself: its class, its messages, its layout at the monitor's DPI.
#include "ui/win32/main_window.h"

// After windows.h, which it needs.
#include <commctrl.h>
#include <windowsx.h>

#include <utility>

#include "cleaning/utf16_win32.h"
#include "ui/win32/encoding_win32.h"
#include "ui/win32/resource_ids.h"

namespace varnholt::win32 {
namespace {

using layout::ControlId;

constexpr wchar_t kClassName[] = L"Tmain";
constexpr wchar_t kFontFace[] = L"MS Sans Serif";
// A fixed dialog frame (WS_CAPTION holds WS_DLGFRAME) with the system menu and its close
// box only: no sizing border, no minimise or maximise box.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;
// A control's id in WM_COMMAND: this plus its ControlId.
constexpr int kFirstControlId = 100;

// The label that names each box. Screen readers take the name of a box from the label just
// before it in z-order, so each label is created just before its box; labels take no focus,
// so the tab order stays the table's.
struct Caption {
  ControlId label, box;
};
constexpr Caption kCaptions[] = {{ControlId::kFileNameLabel, ControlId::kFileName},
                                 {ControlId::kStatus, ControlId::kInfo}};

bool IsCaption(ControlId id) {
  for (const Caption& caption : kCaptions) {
    if (caption.label == id) return true;
  }
  return false;
}

// A bold face hinted at a small size has stems as thin as the regular face's once its edges
// are smoothed: at 96 DPI "Выход" looked no bolder than its neighbours. Below this character
// height bold text is drawn unsmoothed, as the system's own bitmap faces always are, and its
// stems keep their extra pixel.
constexpr int kSmoothBoldPixels = 16;

struct ControlClass {
  const wchar_t* window_class;
  DWORD style;
  DWORD ex_style;
};

ControlClass ClassOf(layout::Kind kind) {
  switch (kind) {
    case layout::Kind::kButton:
      return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0};
    case layout::Kind::kEdit:
      return {L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case layout::Kind::kLog:
      return {LogView::kClassName, LogView::kStyle, WS_EX_CLIENTEDGE};
    case layout::Kind::kLabel:
      return {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX,
              0};  // clipped, never wrapped out of sight
    case layout::Kind::kPicture:
      return {L"STATIC", SS_ICON | SS_CENTERIMAGE, 0};
  }
  return {L"STATIC", 0, 0};
}

HICON LoadIconSized(int size) {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(VARNHOLT_ICON_ID), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR));
}

HFONT MakeFont(UINT dpi, bool bold) {
  LOGFONTW lf{};
  // A negative height is the character height, as the layout gives it.
  lf.lfHeight = -::MulDiv(layout::kFontPixelHeight, static_cast<int>(dpi), 96);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  // Every text of the window is Russian: asking for the Cyrillic character set makes the
  // font mapper pick a face that has those letters on any Windows locale, where the
  // system's own MS Sans Serif may hold Western letters only.
  lf.lfCharSet = RUSSIAN_CHARSET;
  lf.lfQuality =
      bold && -lf.lfHeight < kSmoothBoldPixels ? NONANTIALIASED_QUALITY : DEFAULT_QUALITY;
  ::lstrcpynW(lf.lfFaceName, kFontFace, LF_FACESIZE);
  return ::CreateFontIndirectW(&lf);
}

template <typename T>
void Release(T& object) {
  if (object != nullptr) ::DeleteObject(object);
  object = nullptr;
}

void Release(HICON& icon) {
  if (icon != nullptr) ::DestroyIcon(icon);
  icon = nullptr;
}

}  // namespace

UINT TrackPopupMenuAt(HMENU menu, POINT at, HWND owner) {
  return static_cast<UINT>(::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                              at.x, at.y, owner, nullptr));
}

MainWindow::MainWindow() : MainWindow(Options{}) {}

MainWindow::MainWindow(Options options)
    : options_(std::move(options)), wake_(options_.make_wake_event()) {}

MainWindow::~MainWindow() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  Release(font_);
  Release(bold_font_);
  Release(big_icon_);
  Release(small_icon_);
  Release(picture_);
  if (wake_ != nullptr) ::CloseHandle(wake_);
}

bool MainWindow::Create(Tmain& form) {
  form_ = &form;
  // The themed standard controls that the manifest asks for.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MainWindow::WindowProc;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(VARNHOLT_ICON_ID));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  if (!LogView::Register(instance)) return false;

  const std::wstring title = Cp1251ToUtf16(layout::kTitle);
  // Sized and centred in OnCreate, once the window knows its monitor's DPI.
  return ::CreateWindowExW(kExStyle, kClassName, title.c_str(), kStyle, CW_USEDEFAULT,
                           CW_USEDEFAULT, layout::kClientWidth, layout::kClientHeight, nullptr,
                           nullptr, instance, this) != nullptr;
}

void MainWindow::Show(int how) {
  ::ShowWindow(hwnd_, how);
  ::UpdateWindow(hwnd_);
}

int MainWindow::RunMessageLoop() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (hwnd_ != nullptr && ::IsDialogMessageW(hwnd_, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return self->HandleMessage(msg, wp, lp);
}

LRESULT MainWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      return OnCreate() ? 0 : -1;
    case WM_ACTIVATE:
      OnActivate(LOWORD(wp) != WA_INACTIVE);
      return 0;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wp));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_SETCURSOR:
      if (OnSetCursor()) return TRUE;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

bool MainWindow::OnCreate() {
  // In the table's order, which is the tab order the dialog keyboard interface follows,
  // with each caption label just before its box.
  for (const layout::Control& c : layout::kControls) {
    if (IsCaption(c.id)) continue;
    for (const Caption& caption : kCaptions) {
      if (caption.box == c.id && !CreateControl(layout::Get(caption.label))) return false;
    }
    if (!CreateControl(c)) return false;
  }
  ::EnableWindow(Control(ControlId::kStartB), FALSE);
  log_.on_context_menu = [this](POINT at) { OnLogContextMenu(at); };

  ApplyDpi(::GetDpiForWindow(hwnd_));
  // Centred on the desktop (the primary monitor's work area) once, when the window opens.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT frame{};
  ::GetWindowRect(hwnd_, &frame);
  const int w = frame.right - frame.left;
  const int h = frame.bottom - frame.top;
  ::SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::DragAcceptFiles(hwnd_, TRUE);
  return true;
}

bool MainWindow::CreateControl(const layout::Control& c) {
  const ControlClass cls = ClassOf(c.kind);
  const std::wstring caption = Cp1251ToUtf16(c.caption);
  const auto id = static_cast<INT_PTR>(kFirstControlId + layout::IndexOf(c.id));
  void* param = c.kind == layout::Kind::kLog ? &log_ : nullptr;
  HWND& control = controls_[layout::IndexOf(c.id)];
  control = ::CreateWindowExW(cls.ex_style, cls.window_class, caption.c_str(),
                              WS_CHILD | WS_VISIBLE | cls.style, c.x, c.y, c.width, c.height, hwnd_,
                              reinterpret_cast<HMENU>(id), ::GetModuleHandleW(nullptr), param);
  return control != nullptr;
}

void MainWindow::OnActivate(bool active) {
  if (active) {
    RestoreFocus();
    return;
  }
  const HWND focus = ::GetFocus();
  if (focus != nullptr && ::IsChild(hwnd_, focus)) focus_ = focus;
}

void MainWindow::RestoreFocus() {
  HWND target = focus_;
  if (target == nullptr || !::IsChild(hwnd_, target) || !::IsWindowEnabled(target)) {
    target = nullptr;
    for (const layout::Control& c : layout::kControls) {
      if (c.takes_focus && ::IsWindowEnabled(Control(c.id))) {
        target = Control(c.id);
        break;
      }
    }
  }
  if (target != nullptr) ::SetFocus(target);
}

void MainWindow::OnCommand(int id, int code) {
  const int index = id - kFirstControlId;
  if (index < 0 || static_cast<std::size_t>(index) >= layout::kControlCount || form_ == nullptr) {
    return;
  }
  switch (layout::kControls[static_cast<std::size_t>(index)].id) {
    case ControlId::kBrowseB:
      if (code == BN_CLICKED) form_->BrowseBClick();
      break;
    case ControlId::kStartB:
      if (code == BN_CLICKED) form_->StartBClick();
      break;
    case ControlId::kQuitB:
      if (code == BN_CLICKED) form_->QuitBClick();
      break;
    case ControlId::kFileName:
      if (code == EN_CHANGE) FileNameEdited();
      break;
    default:
      break;
  }
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
  // Where the system suggests, then the frame's size measured at the new DPI.
  ::SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyDpi(dpi);
}

void MainWindow::OnDropFiles(HDROP drop) {
  // The first file dropped names the save (Tmain decides whether a drop counts now).
  const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
  if (length > 0 && ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0 && form_ != nullptr) {
    std::wstring name(length + 1, L'\0');
    ::DragQueryFileW(drop, 0, name.data(), length + 1);
    name.resize(length);
    form_->FileDropped(Utf16ToUtf8(name));
  }
  ::DragFinish(drop);
}

void MainWindow::OnClose() {
  // During a run (from the error box's own loop too) the close box asks the run to stop,
  // and the window closes once it has ended.
  if (form_ != nullptr && !form_->FormCloseQuery()) return;
  ::DestroyWindow(hwnd_);
}

void MainWindow::OnDestroy() {
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  controls_.fill(nullptr);
  focus_ = nullptr;
  if (options_.quit_on_destroy) ::PostQuitMessage(0);
}

bool MainWindow::OnSetCursor() {
  if (!busy_) return false;
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  return true;
}

void MainWindow::OnLogContextMenu(POINT at) {
  const HWND info = Control(ControlId::kInfo);
  if (at.x == -1 && at.y == -1) {  // from the keyboard (Shift+F10, the menu key)
    at = {Scale(4), Scale(4)};
    ::ClientToScreen(info, &at);
  }
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageW(info, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // The items do what the keys do, and are shown with them.
  const std::wstring copy = Cp1251ToUtf16(texts::kCopy) + L"\tCtrl+C";
  const std::wstring all = Cp1251ToUtf16(texts::kSelectAll) + L"\tCtrl+A";
  const HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING | (start == end ? MF_GRAYED : 0), kCopyCommand, copy.c_str());
  ::AppendMenuW(menu, MF_STRING | (::GetWindowTextLengthW(info) == 0 ? MF_GRAYED : 0),
                kSelectAllCommand, all.c_str());
  const UINT chosen = options_.popup_menu(menu, at, hwnd_);
  ::DestroyMenu(menu);
  if (chosen == kCopyCommand) ::SendMessageW(info, WM_COPY, 0, 0);
  if (chosen == kSelectAllCommand) ::SendMessageW(info, EM_SETSEL, 0, -1);
}

void MainWindow::ApplyDpi(UINT dpi) {
  dpi_ = dpi == 0 ? 96 : dpi;
  HFONT old_font = std::exchange(font_, MakeFont(dpi_, false));
  HFONT old_bold = std::exchange(bold_font_, MakeFont(dpi_, true));
  for (const layout::Control& c : layout::kControls) {
    ::SetWindowPos(Control(c.id), nullptr, Scale(c.x), Scale(c.y), Scale(c.width), Scale(c.height),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(Control(c.id), WM_SETFONT, reinterpret_cast<WPARAM>(c.bold ? bold_font_ : font_),
                   TRUE);
  }
  Release(old_font);
  Release(old_bold);

  HICON old_big =
      std::exchange(big_icon_, LoadIconSized(::GetSystemMetricsForDpi(SM_CXICON, dpi_)));
  HICON old_small =
      std::exchange(small_icon_, LoadIconSized(::GetSystemMetricsForDpi(SM_CXSMICON, dpi_)));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  Release(old_big);
  Release(old_small);

  // The picture: the icon at the picture's own size, centred in it.
  const layout::Control& image = layout::Get(ControlId::kImage1);
  HICON old_picture = std::exchange(picture_, LoadIconSized(Scale(image.width)));
  ::SendMessageW(Control(image.id), STM_SETICON, reinterpret_cast<WPARAM>(picture_), 0);
  ::SetWindowPos(Control(image.id), nullptr, Scale(image.x), Scale(image.y), Scale(image.width),
                 Scale(image.height), SWP_NOZORDER | SWP_NOACTIVATE);
  Release(old_picture);

  // The frame around a client area of the table's size. Measured rather than computed, so
  // that it holds whatever the frame's metrics at this moment.
  RECT outer{};
  RECT inner{};
  ::GetWindowRect(hwnd_, &outer);
  ::GetClientRect(hwnd_, &inner);
  ::SetWindowPos(hwnd_, nullptr, 0, 0,
                 outer.right - outer.left - inner.right + Scale(layout::kClientWidth),
                 outer.bottom - outer.top - inner.bottom + Scale(layout::kClientHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::FileNameEdited() {
  // EN_CHANGE also comes when the text is set to what it already was; that is no change.
  std::wstring text = WindowText(Control(ControlId::kFileName));
  if (text == file_name_) return;
  file_name_ = std::move(text);
  if (form_ != nullptr) form_->FileNameChange();
}

}  // namespace varnholt::win32
