// varnholt-window-bench SAVE [WAIT_MS [STOP_MS]]: one run through the real window, timed.
//
// Builds the window as the program does (offscreen unless QT_QPA_PLATFORM says otherwise),
// sets FileName to SAVE, clicks StartB and prints the run's wall time in seconds on standard
// output; the number of log lines and the last line go to standard error. The save is
// cleaned in place, so give it a fresh copy for every run. With WAIT_MS the window is up that
// long before the click, so that a watcher (bench/window/ping-run.sh) finds it before the run
// starts. With STOP_MS, "Стоп" is clicked STOP_MS after the start, the click handed to the
// window's QWindow as the platform hands it on, and the seconds from that click to the run's
// end follow the run's time (nothing when the run had ended before). With VARNHOLT_BENCH_COPY=1
// the whole log is then selected and copied by its keys, and the copy's time goes to standard
// error, with the run's peak memory before it.
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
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
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: varnholt-window-bench SAVE [WAIT_MS [STOP_MS]]\n");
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
  if (argc >= 3) {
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
  qint64 stop_ns = -1;
  QTimer stop;
  stop.setSingleShot(true);
  QObject::connect(&stop, &QTimer::timeout, &view, [&] {
    if (start->text() != QStringLiteral("Стоп")) return;
    stop_ns = timer.nsecsElapsed();
    const QPointF at = start->geometry().center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent click(type, at, view.mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(view.windowHandle(), &click);
    }
  });
  if (argc == 4) stop.start(std::atoi(argv[3]));
  timer.start();
  start->click();                     // returns when the run has ended
  QCoreApplication::processEvents();  // and the window has shown its last lines
  const qint64 end_ns = timer.nsecsElapsed();
  const double seconds = static_cast<double>(end_ns) / 1e9;

  auto* info = static_cast<varnholt::LogView*>(view.Control(varnholt::layout::ControlId::kInfo));
  const int lines = info->LineCount();
  std::fprintf(stderr, "%d log lines, the last: %s\n", lines,
               lines > 0 ? qPrintable(info->Line(lines - 1)) : "");
  if (stop_ns >= 0) {
    std::printf("%.3f %.3f\n", seconds, static_cast<double>(end_ns - stop_ns) / 1e9);
  } else {
    std::printf("%.3f\n", seconds);
  }
  if (qEnvironmentVariableIntValue("VARNHOLT_BENCH_COPY") != 0) {
    // The whole log selected and copied as a user would after a run, Ctrl+A then Ctrl+C;
    // the peak memory of the run alone is taken before it. The window is unmapped first, so
    // that a watcher's pings (log-bench.sh) end with the run.
    view.hide();
    QCoreApplication::processEvents();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "run peak: %ld KiB\n", usage.ru_maxrss);
    timer.start();
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_C}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
      QCoreApplication::sendEvent(info, &press);
    }
    std::fprintf(stderr, "copy: %.3f s, %lld characters\n",
                 static_cast<double>(timer.nsecsElapsed()) / 1e9,
                 static_cast<long long>(QGuiApplication::clipboard()->text().size()));
  }
  return dialogs.failed ? 1 : 0;
}
