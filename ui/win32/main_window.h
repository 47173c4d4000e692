// The Win32 view of Tmain: a window of class "Tmain" with standard BUTTON, EDIT and STATIC
// controls laid out from ui/layout.h, scaled to the monitor's DPI.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <commdlg.h>
#include <shellapi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/layout.h"
#include "ui/unit1.h"
#include "ui/win32/log_view.h"
#include "ui/win32/taskbar.h"

namespace varnholt::win32 {

// The one call OpenDialog1 makes; tests put their own in its place so that no real dialog
// ever blocks them.
using OpenFileNameCall = std::function<BOOL(OPENFILENAMEW*)>;
// Likewise the log's context menu: shows menu at a point on the screen and returns the
// chosen item's id, 0 for none.
using PopupMenuCall = std::function<UINT(HMENU menu, POINT at, HWND owner)>;
// The system's popup menu, as PopupMenuCall.
UINT TrackPopupMenuAt(HMENU menu, POINT at, HWND owner);

class MainWindow final : public MainView {
 public:
  struct Options {
    // The program's window ends the message loop when it goes; test windows do not.
    bool quit_on_destroy = false;
    OpenFileNameCall open_file_name = ::GetOpenFileNameW;
    PopupMenuCall popup_menu = TrackPopupMenuAt;
    TaskbarProgress* taskbar = &SystemTaskbar();
    // The event that Wake sets to end PumpUntil's wait at once; tests give none, as a
    // system short of handles would.
    std::function<HANDLE()> make_wake_event = [] {
      return ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    };
  };

  MainWindow();
  explicit MainWindow(Options options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() override;

  // Creates the window, hidden, centred on the desktop, its events going to form. False if
  // the system refused.
  bool Create(Tmain& form);
  void Show(int how);
  // The program's message loop, with the dialog keyboard interface (tab order). Returns
  // the exit code.
  int RunMessageLoop();

  HWND hwnd() const { return hwnd_; }
  // The control of that id in layout::kControls; nullptr before Create and once destroyed.
  HWND Control(layout::ControlId id) const { return controls_[layout::IndexOf(id)]; }
  UINT dpi() const { return dpi_; }

  // The ids of the log's context menu items.
  static constexpr UINT kCopyCommand = 1;
  static constexpr UINT kSelectAllCommand = 2;

  // MainView.
  std::string FileNameText() override;
  void SetFileNameText(const std::string& path) override;
  void SetFileNameEnabled(bool enabled) override;
  void SetBrowseEnabled(bool enabled) override;
  void SetStartEnabled(bool enabled) override;
  void SetStartCaption(std::string_view caption) override;
  void ClearLog() override;
  void AppendLog(std::string_view line) override;
  void ShowErrorBox(std::string_view caption, std::string_view text) override;
  std::optional<std::string> AskOpenFileName(const std::string& initial) override;
  void SetBusy(bool busy) override;
  int DoubleClickMs() override;
  void CloseWindow() override;
  void PumpUntil(const std::function<bool()>& done) override;
  void Wake() override;
  void ShowProgress(std::uint64_t done, std::uint64_t total) override;
  void HideProgress() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);

  // One function per message.
  bool OnCreate();
  bool CreateControl(const layout::Control& c);
  void OnActivate(bool active);
  void OnCommand(int id, int code);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnDropFiles(HDROP drop);
  void OnClose();
  void OnDestroy();
  bool OnSetCursor();
  void OnLogContextMenu(POINT at);

  // Fonts, icons, control rectangles and the window's size for dpi.
  void ApplyDpi(UINT dpi);
  int Scale(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi_), 96); }
  void FileNameEdited();
  // Gives the focus back to the control that had it when the window was last deactivated,
  // or to the first control of the tab order that takes it now, as a dialog does.
  void RestoreFocus();
  // Shows in Info the lines appended since the last flush.
  void FlushLog();

  Options options_;
  Tmain* form_ = nullptr;
  HWND hwnd_ = nullptr;
  std::array<HWND, layout::kControls.size()> controls_{};
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HICON picture_ = nullptr;
  HANDLE wake_ = nullptr;  // may be null: PumpUntil then sees a Wake at its next turn

  std::wstring file_name_;  // the text of FileName as last seen, to tell real changes
  LogView log_;             // Info
  std::uint64_t last_flush_ms_ = 0;
  bool busy_ = false;
  bool progress_shown_ = false;
  HWND focus_before_busy_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated
};

}  // namespace varnholt::win32
