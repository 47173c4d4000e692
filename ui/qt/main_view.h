// The main window on Qt 6 Widgets: builds the controls from ui/layout.h and forwards their
// events to Tmain, which holds every rule. This class decides nothing about the save.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "ui/layout.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/launcher.h"
#include "ui/unit1.h"

class QLineEdit;
class QPushButton;

namespace varnholt {

class LogView;

class QtMainView final : public QWidget, public MainView {
  Q_OBJECT

 public:
  // Tests pass their own dialogs so that no modal dialog blocks them, and their own
  // launcher to see the progress it shows.
  explicit QtMainView(Dialogs& dialogs = RealDialogs(), QWidget* parent = nullptr,
                      Launcher& launcher = DesktopLauncher());
  ~QtMainView() override;

  // Sends the controls' events to handlers from now on; call once, before the window shows.
  void Attach(Tmain& handlers);

  // The control of that id in layout::kControls.
  QWidget* Control(layout::ControlId id) const { return controls_[layout::IndexOf(id)]; }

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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  // The control of id as the widget its kind is built as; another type fails the build.
  template <typename T, layout::ControlId id>
  T* As() const;
  void RefreshLog();
  // During a run: whether the input event on its way to watched goes on; the rest is lost.
  bool TakesDuringRun(QObject* watched, QEvent* event);

  Dialogs& dialogs_;
  Launcher& launcher_;
  Tmain* handlers_ = nullptr;

  std::array<QWidget*, layout::kControlCount> controls_{};
  QPushButton* browse_ = nullptr;
  QLineEdit* file_name_ = nullptr;
  LogView* info_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* quit_ = nullptr;

  // During a run Info takes lines at once but shows them only a few times a second.
  QElapsedTimer since_paint_;
  bool busy_ = false;
  // During a run: a left press on StartB came through the window, its release not yet.
  bool start_pressed_ = false;
  // While PumpUntil waits: asks its done and ends the wait once it holds.
  const std::function<void()>* look_ = nullptr;
};

}  // namespace varnholt
