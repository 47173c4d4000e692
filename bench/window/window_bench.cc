// varnholt-window-bench SAVE [WAIT_MS]: one run through the real window, timed.
//
// Builds the window as the program does (offscreen unless QT_QPA_PLATFORM says otherwise),
// sets FileName to SAVE, clicks StartB and prints the run's wall time in seconds on standard
// output; the number of log lines goes to standard error. The save is cleaned in place, so
// give it a fresh copy for every run. With WAIT_MS the window is up that long before the
// click, so that a watcher (bench/window/ping-run.sh) finds it before the run starts.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/log_view.h"
#include "ui/qt/main_view.h"
#include "ui/unit1.h"

namespace {

// A box would wait for a user who is not there: report it and go on.
class ConsoleDialogs final : public varnholt::Dialogs {
 public:
  std::optional<QString> AskOpenFileName(QWidget*, const QString&) override { return std::nullopt; }
  void ShowError(const QString& caption, const QString& text) override {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    failed = true;
  }
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: varnholt-window-bench SAVE [WAIT_MS]\n");
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ConsoleDialogs dialogs;
  varnholt::QtMainView view(dialogs);
  varnholt::Tmain window(view);
  view.Attach(window);
  view.show();
  QCoreApplication::processEvents();
  if (argc == 3) {
    QEventLoop wait;
    QTimer::singleShot(std::atoi(argv[2]), &wait, &QEventLoop::quit);
    wait.exec();
  }

  view.SetFileNameText(argv[1]);
  auto* start = static_cast<QPushButton*>(view.Control(varnholt::layout::ControlId::kStartB));
  if (!start->isEnabled()) {
    std::fprintf(stderr, "varnholt-window-bench: the path's extension is not scp\n");
    return 1;
  }
  QElapsedTimer timer;
  timer.start();
  start->click();                     // returns when the run has ended
  QCoreApplication::processEvents();  // and the window has shown its last lines
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

  const int lines =
      static_cast<varnholt::LogView*>(view.Control(varnholt::layout::ControlId::kInfo))
          ->LineCount();
  std::fprintf(stderr, "%d log lines\n", lines);
  std::printf("%.3f\n", seconds);
  return dialogs.failed ? 1 : 0;
}
