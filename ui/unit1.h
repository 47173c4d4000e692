// Tmain, the program's one window: every handler and rule lives here once. A toolkit
// supplies only a MainView (Qt on Linux, Win32 on Windows) that shows the controls and
// forwards their events to the handlers below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/run.h"
#include "cleaning/texts.h"

namespace varnholt {

// What Tmain needs of a toolkit's window. Texts are Windows-1251 bytes; paths are the
// engine's path bytes (UTF-8 on Windows, the file system's bytes on Linux).
class MainView {
 public:
  virtual ~MainView() = default;

  // The text of FileName.
  virtual std::string FileNameText() = 0;
  // Sets the text of FileName. The view raises FileNameChange when the text differs from
  // what it held, and only then.
  virtual void SetFileNameText(const std::string& path) = 0;

  virtual void SetFileNameEnabled(bool enabled) = 0;
  virtual void SetBrowseEnabled(bool enabled) = 0;
  virtual void SetStartEnabled(bool enabled) = 0;
  virtual void SetStartCaption(std::string_view caption) = 0;

  // Empties Info and repaints it at once.
  virtual void ClearLog() = 0;
  // Adds a last line to Info, its names shown as the file system spells them (log_name.h).
  // The view may repaint lazily, but every line must show by the
  // time the run returns.
  virtual void AppendLog(std::string_view line) = 0;

  // A modal box owned by no window, one OK button, no icon.
  virtual void ShowErrorBox(std::string_view caption, std::string_view text) = 0;
  // OpenDialog1, opened on initial (empty for none). The chosen path, or nothing when the
  // user cancelled.
  virtual std::optional<std::string> AskOpenFileName(const std::string& initial) = 0;

  // Busy: the busy cursor shows and the window takes no input until SetBusy(false), but
  // for clicks on StartB (which read "Стоп" then) and the close box, which go to
  // StartBClick and FormCloseQuery as ever; the log may still repaint.
  virtual void SetBusy(bool busy) = 0;
  // The desktop's double-click time, in milliseconds.
  virtual int DoubleClickMs() = 0;
  // Closes the window, which ends the program.
  virtual void CloseWindow() = 0;

  // The one wait of the window's thread, while a run works on a thread of its own: handles
  // the window's own events as they come (painting, timers, the desktop's check that the
  // program still answers), drops input as SetBusy(true) does (StartB's clicks and the close
  // box still come through), and returns once done()
  // holds. done is asked on the window's thread before the first wait, after every Wake, and
  // at least every kTurnMs; it may open a modal box, in whose loop the view may ask again.
  virtual void PumpUntil(const std::function<bool()>& done) = 0;
  // From any thread: has the PumpUntil under way ask done at once rather than at its next
  // turn; nothing when none is.
  virtual void Wake() = 0;
  static constexpr int kTurnMs = 10;
  // How often, at most, the log shows what a run appended: often enough to look live, rare
  // enough that repainting never costs the run noticeable time.
  static constexpr int kLogRepaintMs = 200;

  // Shows how far a run is where the desktop shows it (the taskbar button, the dock's
  // launcher): done bytes of total, which is never 0. The view may drop updates that come
  // too often.
  virtual void ShowProgress(std::uint64_t done, std::uint64_t total) = 0;
  // Takes that display away again; nothing when it was not shown.
  virtual void HideProgress() = 0;
};

// The settings of OpenDialog1, the same on every platform.
struct OpenDialogSettings {
  static constexpr std::string_view kTitle = texts::kOpenDialogTitle;
  static constexpr std::string_view kFilterName = texts::kOpenDialogFilter;
  static constexpr std::string_view kFilterPattern = "*.scp";
  static constexpr std::string_view kDefaultSuffix = "scp";
  static constexpr int kMaxNameLength = 259;  // characters, without the terminating zero
};

// Made on the window's thread, which every handler and operation below must run on (the
// operations check it in debug builds). StartBClick runs the cleaning on a thread of its own
// and carries each operation it asks of the window over to the window's thread, waiting in
// the view's PumpUntil meanwhile.
class Tmain final : public WindowOps {
 public:
  explicit Tmain(MainView& view, FileSystem& fs = PlatformFileSystem());

  // The helper routines, as methods of the window.
  static void SharePath(std::string_view path, std::string& folder, std::string& base,
                        std::string& ext);
  static std::string UpCaseStr(std::string_view text);
  static bool ExtractLine(std::string_view line, std::string& key, std::string& value, bool upcase);

  // The program's arguments, after the toolkit's own, as path bytes: the first names the
  // save as if it had been typed into FileName, so the start rule decides about StartB;
  // nothing starts by itself. Any further ones are ignored (a file manager that opens
  // several files starts the program once for each).
  void OpenArguments(const std::vector<std::string>& arguments);

  // Event handlers.
  void FileNameChange();
  void BrowseBClick();
  void QuitBClick();
  // Starts a run; during one, asks it to stop, as Ctrl+C does the command's. A click within
  // the desktop's double-click time of the one that started the last run is that click
  // again, and does nothing.
  void StartBClick();
  // The close box: true when the window may close now. During a run it asks the run to
  // stop, and closes the window once the run has ended.
  bool FormCloseQuery();
  // A file dropped on the window names the save as if typed into FileName, unless FileName
  // is locked (a run works): then nothing changes. AcceptsDrop tells a view whether to show
  // a drop as welcome at all.
  bool AcceptsDrop() const { return !locked_; }
  void FileDropped(const std::string& path);

  // The five operations of the cleaning run, on the window's thread.
  void Lock() override;
  void Unlock() override;
  void ClearLog() override;
  void AppendLog(std::string_view line) override;
  void ErrorBox(std::string_view caption, std::string_view text) override;

  bool running() const { return running_; }

 private:
  class RunRelay;

  // The run's progress where the desktop shows it, on the window's thread.
  void ShowProgress(std::uint64_t done, std::uint64_t total);
  // Stops the program when an operation comes from another thread than the window's.
  void CheckWindowThread(const char* operation) const;

  MainView& view_;
  FileSystem& fs_;
  const std::thread::id window_thread_;
  std::string last_chosen_;  // remembered only while the program runs
  bool running_ = false;
  bool locked_ = false;                  // between Lock and Unlock: FileName and BrowseB are off
  std::atomic<bool> stop_asked_{false};  // read by the run's thread
  bool close_after_run_ = false;
  std::optional<std::chrono::steady_clock::time_point> started_;  // the last run's click
};

// The program's main window, set by the entry point.
extern Tmain* main;

}  // namespace varnholt
