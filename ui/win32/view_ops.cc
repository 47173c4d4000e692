// What Tmain asks of the window: texts and states of the controls, the log, the boxes, the
// busy state of a run.
#include <algorithm>
#include <cwchar>

#include "cleaning/utf16_win32.h"
#include "ui/win32/encoding_win32.h"
#include "ui/win32/main_window.h"

namespace varnholt::win32 {
namespace {

using layout::ControlId;

std::uint64_t NowMs() { return ::GetTickCount64(); }

// Keyboard and mouse messages, which a busy window drops.
bool IsInput(UINT msg) {
  return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
         (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) ||
         (msg >= WM_NCMOUSEMOVE && msg <= WM_NCXBUTTONDBLCLK);
}

// What a busy window still takes: StartB's own input (it reads "Стоп" then) and the close
// box, whose click ends in WM_CLOSE.
bool TakenWhileBusy(const MSG& msg, HWND start) {
  if (msg.hwnd == start) return true;
  return (msg.message == WM_NCLBUTTONDOWN || msg.message == WM_NCLBUTTONUP) &&
         msg.wParam == HTCLOSE;
}

// Drops the keyboard and mouse input that reached the window while it was busy, so that a
// click made during a run does not start another one after it.
void DropQueuedInput() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (::PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  while (::PeekMessageW(&msg, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {
  }
}

}  // namespace

std::string MainWindow::FileNameText() {
  return Utf16ToUtf8(WindowText(Control(ControlId::kFileName)));
}

void MainWindow::SetFileNameText(const std::string& path) {
  const std::wstring text = Utf8ToUtf16(path);
  if (text == WindowText(Control(ControlId::kFileName))) return;
  // Raises EN_CHANGE, which runs FileNameChange.
  const HWND field = Control(ControlId::kFileName);
  ::SetWindowTextW(field, text.c_str());
  // The end of a long path, the save's own name, is what tells one save from another: it
  // shows, as the user's own typing would leave it, with the caret after it.
  const auto end = static_cast<WPARAM>(text.size());
  ::SendMessageW(field, EM_SETSEL, end, static_cast<LPARAM>(end));
  ::SendMessageW(field, EM_SCROLLCARET, 0, 0);
}

void MainWindow::SetFileNameEnabled(bool enabled) {
  ::EnableWindow(Control(ControlId::kFileName), enabled);
}

void MainWindow::SetBrowseEnabled(bool enabled) {
  ::EnableWindow(Control(ControlId::kBrowseB), enabled);
}

void MainWindow::SetStartEnabled(bool enabled) {
  ::EnableWindow(Control(ControlId::kStartB), enabled);
}

void MainWindow::SetStartCaption(std::string_view caption) {
  ::SetWindowTextW(Control(ControlId::kStartB), Cp1251ToUtf16(caption).c_str());
  ::UpdateWindow(Control(ControlId::kStartB));
}

void MainWindow::ClearLog() { log_.Clear(); }

void MainWindow::AppendLog(std::string_view line) {
  // A run may log a line per dropped section, millions of them: each is kept at once, and
  // the log shows them in batches a few times a second, costing the run next to nothing.
  log_.Append(line);
  if (!busy_ || NowMs() - last_flush_ms_ >= std::uint64_t{kLogRepaintMs}) FlushLog();
}

void MainWindow::FlushLog() {
  last_flush_ms_ = NowMs();
  log_.Show();
}

void MainWindow::PumpUntil(const std::function<bool()>& done) {
  // The thread's own loop meanwhile: everything but input is dispatched, and the desktop
  // sees a window that answers.
  bool quit = false;
  WPARAM quit_code = 0;
  std::uint64_t next_turn = NowMs() + kTurnMs;
  while (!done()) {
    // Woken by Wake's event, by a message, or at the turn. Without an event the wait is for
    // messages and the turn alone: waiting on a null handle would fail at once, every time,
    // and the loop would spin for good.
    const std::uint64_t now = NowMs();
    const DWORD wait = now >= next_turn ? 0 : static_cast<DWORD>(next_turn - now);
    const DWORD woke = ::MsgWaitForMultipleObjectsEx(wake_ != nullptr ? 1 : 0, &wake_, wait,
                                                     QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // A wait that fails returns at once: the time is slept out instead.
    if (woke == WAIT_FAILED) ::Sleep(std::max<DWORD>(wait, 1));
    MSG msg;
    // Bounded, so that a stream of messages cannot hold off the turns.
    for (int i = 0; i < 256 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = msg.wParam;
      } else if (!IsInput(msg.message) || TakenWhileBusy(msg, Control(ControlId::kStartB))) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    if (NowMs() >= next_turn) {
      if (NowMs() - last_flush_ms_ >= std::uint64_t{kLogRepaintMs}) FlushLog();
      next_turn = NowMs() + kTurnMs;
    }
  }
  // The program's loop ends only once the run has.
  if (quit) ::PostQuitMessage(static_cast<int>(quit_code));
}

void MainWindow::Wake() {
  if (wake_ != nullptr) ::SetEvent(wake_);
}

void MainWindow::ShowProgress(std::uint64_t done, std::uint64_t total) {
  if (!progress_shown_) {
    options_.taskbar->SetState(hwnd_, TBPF_NORMAL);
    progress_shown_ = true;
  }
  options_.taskbar->SetValue(hwnd_, done, total);
}

void MainWindow::HideProgress() {
  if (!progress_shown_) return;
  options_.taskbar->SetState(hwnd_, TBPF_NOPROGRESS);
  progress_shown_ = false;
}

void MainWindow::ShowErrorBox(std::string_view caption, std::string_view text) {
  ::MessageBoxW(nullptr, Cp1251ToUtf16(text).c_str(), Cp1251ToUtf16(caption).c_str(), MB_OK);
}

std::optional<std::string> MainWindow::AskOpenFileName(const std::string& initial) {
  using S = OpenDialogSettings;
  const std::wstring title = Cp1251ToUtf16(S::kTitle);
  const std::wstring default_ext = Cp1251ToUtf16(S::kDefaultSuffix);
  // Name, pattern, each ending in a zero, and one more zero (from c_str) after the list.
  std::wstring filter = Cp1251ToUtf16(S::kFilterName);
  filter += L'\0';
  filter += Cp1251ToUtf16(S::kFilterPattern);
  filter += L'\0';

  std::wstring name(S::kMaxNameLength + 1, L'\0');
  const std::wstring start = Utf8ToUtf16(initial);
  start.copy(name.data(), std::min<std::size_t>(start.size(), S::kMaxNameLength));

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = S::kMaxNameLength + 1;
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = default_ext.c_str();
  // No must-exist flags: the chosen name need not exist.
  ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
  if (!options_.open_file_name(&ofn)) return std::nullopt;
  name.resize(std::wcslen(name.c_str()));
  return Utf16ToUtf8(name);
}

void MainWindow::SetBusy(bool busy) {
  if (busy == busy_ || hwnd_ == nullptr) return;
  if (busy) {
    focus_before_busy_ = ::GetFocus();
    busy_ = true;
    last_flush_ms_ = NowMs();
    // The window stays enabled, for StartB and the close box: PumpUntil drops all other
    // input meanwhile.
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    return;
  }
  FlushLog();
  DropQueuedInput();
  busy_ = false;
  if (focus_before_busy_ != nullptr && ::IsWindowEnabled(focus_before_busy_)) {
    ::SetFocus(focus_before_busy_);
  }
  ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}

int MainWindow::DoubleClickMs() { return static_cast<int>(::GetDoubleClickTime()); }

void MainWindow::CloseWindow() { ::SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

}  // namespace varnholt::win32
