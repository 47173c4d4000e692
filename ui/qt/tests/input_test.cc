// Input during a long run as the platform delivers it: to the window's QWindow, which hands
// it on to the control under the pointer or with the focus, as a real click or key press
// comes. Only a click or Space on "Стоп" and the close box act; all else is lost.
//
// Offscreen, QTest hands the input to the QWindow as the platform would. On the xcb platform
// (system.qt_x11_input, in tests/system/x11-session.sh's X session with a window manager) it
// is real: xdotool moves the X server's pointer and presses its keys, and the close box is
// the one the window manager draws.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "ui/qt/tests/window_fixture.h"
#include "ui/tests/slow_disk.h"

namespace varnholt {
namespace {

// The real window over a slow save in memory, with a previous backup beside it.
struct StoppableWindow {
  StoppableWindow() : before(testing::PutStoppableSave(fs, "sphereworld.scp", "sphereworld.bak")) {
    view.Attach(tmain);
    view.show();
    view.SetFileNameText("sphereworld.scp");
  }
  QWindow* window() const { return view.windowHandle(); }
  // The centre of a control, in the window's coordinates.
  QPoint At(const QString& name) const {
    const auto* control = view.findChild<QWidget*>(name);
    return control == nullptr ? QPoint(-1, -1) : control->geometry().center();
  }

  testing::MemoryFileSystem fs;
  const testing::FileMap before;
  FakeDialogs dialogs;
  QtMainView view{dialogs};
  Tmain tmain{view, fs};
};

bool RealX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

void Xdo(const QStringList& arguments) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), arguments);
  QVERIFY2(xdotool.waitForFinished(5000), qPrintable(arguments.join(' ')));
  QCOMPARE(xdotool.exitCode(), 0);
}

// Moves the X pointer to a point of the window (in its coordinates) and clicks there.
void XClick(const StoppableWindow& w, QPoint at, const char* button, int clicks = 1) {
  const QPoint global = w.view.mapToGlobal(at);
  Xdo({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "--repeat",
       QString::number(clicks), "--delay", "40", button});
}

// The close box in openbox's frame: the title bar's last button, its centre 12 pixels in from
// the frame's right edge.
void XCloseBox(const StoppableWindow& w) {
  const QRect frame = w.view.frameGeometry();
  const QPoint global(frame.right() - 11, (frame.top() + w.view.geometry().top()) / 2);
  Xdo({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

// Does one step of the steps column on the window: click:CONTROL, dclick:CONTROL,
// rclick:CONTROL, key:Space|Tab|Return|x, close (the close box).
void Act(StoppableWindow& w, const QString& step) {
  const QString what = step.section(QLatin1Char(':'), 0, 0);
  const QString arg = step.section(QLatin1Char(':'), 1);
  static const QList<std::pair<QString, Qt::Key>> keys = {
      {"Space", Qt::Key_Space}, {"Tab", Qt::Key_Tab}, {"Return", Qt::Key_Return}, {"x", Qt::Key_X}};
  if (what == QLatin1String("click")) {
    if (RealX()) return XClick(w, w.At(arg), "1");
    QTest::mouseClick(w.window(), Qt::LeftButton, {}, w.At(arg));
  } else if (what == QLatin1String("dclick")) {
    if (RealX()) return XClick(w, w.At(arg), "1", 2);
    QTest::mouseDClick(w.window(), Qt::LeftButton, {}, w.At(arg));
  } else if (what == QLatin1String("rclick")) {
    if (RealX()) return XClick(w, w.At(arg), "3");
    QTest::mouseClick(w.window(), Qt::RightButton, {}, w.At(arg));
  } else if (what == QLatin1String("key")) {
    if (RealX()) return Xdo({"key", arg == QLatin1String("Space") ? QStringLiteral("space") : arg});
    for (const auto& [name, key] : keys) {
      if (name == arg) QTest::keyClick(w.window(), key);
    }
  } else {
    QVERIFY2(what == QLatin1String("close"), qPrintable(step));
    if (RealX()) return XCloseBox(w);
    // Asked as the window manager asks: refused until the run has ended.
    QVERIFY(!w.window()->close());
  }
}

}  // namespace

class InputTest : public QObject {
  Q_OBJECT

 private slots:
  void inputDuringARun_data();
  void inputDuringARun();
};

void InputTest::inputDuringARun_data() {
  QTest::addColumn<QString>("steps");
  QTest::addColumn<bool>("stops");
  QTest::addColumn<bool>("closes");
  QTest::addColumn<int>("start_clicks");  // how the run is started: a click, a double click
  QTest::newRow("click on Стоп") << "click:StartB" << true << false << 1;
  QTest::newRow("Space on Стоп") << "key:Space" << true << false << 1;
  QTest::newRow("close box") << "close" << true << true << 1;
  // Clicks elsewhere would take the focus from Стоп before any control could refuse them.
  QTest::newRow("elsewhere, then Space")
      << "dclick:Info dclick:QuitB click:FileName rclick:Info key:Tab key:Return key:x "
         "key:Space"
      << true << false << 1;
  QTest::newRow("elsewhere only") << "dclick:QuitB dclick:Info key:Tab key:Return" << false << false
                                  << 1;
  // The second click of a double click on Начать lands on Стоп, and stops nothing.
  QTest::newRow("double click on Начать") << "" << false << false << 2;
}

// The run is started by a click through the window too; the steps come half a second in,
// past the double-click time of that click, while the run still reads.
void InputTest::inputDuringARun() {
  QFETCH(QString, steps);
  QFETCH(bool, stops);
  QFETCH(bool, closes);
  QFETCH(int, start_clicks);
  StoppableWindow w;
  QVERIFY(QTest::qWaitForWindowExposed(&w.view));
  auto* start = Get<QPushButton>(w.view, ControlId::kStartB);
  auto* info = Get<LogView>(w.view, ControlId::kInfo);
  QElapsedTimer clock;
  bool acted = false;
  bool read_after = false;  // the run still read after the steps
  QTimer probe;
  connect(&probe, &QTimer::timeout, this, [&] {
    if (acted || !w.tmain.running()) return;
    if (clock.elapsed() < QApplication::doubleClickInterval() + 100) return;
    acted = true;
    QCOMPARE(start->text(), U("Стоп"));
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) Act(w, step);
    read_after = w.tmain.running();
  });
  probe.start(10);
  clock.start();
  if (RealX()) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) QSKIP("no xdotool");
    QVERIFY(QTest::qWaitForWindowActive(&w.view, 20000));  // the window manager's turn
    XClick(w, w.At(QStringLiteral("StartB")), "1", start_clicks);
    // The click comes in as an X event; the run is under way in its handler.
    QTRY_VERIFY_WITH_TIMEOUT(acted && !w.tmain.running(), 20000);
  } else {
    // The run works inside the first click; a double click's second comes 40 ms later, in
    // the run's own event loop, as a user's would.
    if (start_clicks == 2) {
      QTimer::singleShot(40, &w.view, [&] {
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, w.At(QStringLiteral("StartB")));
      });
    }
    QTest::mouseClick(w.window(), Qt::LeftButton, {}, w.At(QStringLiteral("StartB")));
    QVERIFY(acted);
    // X events arrive after xdotool has sent them, so only here is this known at once.
    QVERIFY(read_after);
  }
  probe.stop();

  const QStringList log = LogLines(info);
  w.fs.hook = nullptr;
  if (stops) {
    QStringList end;
    for (const std::string& line : testing::StoppedLogEnd("sphereworld.scp", "sphereworld.bak")) {
      end.append(U(line.c_str()));
    }
    QCOMPARE(log.mid(log.size() - end.size()), end);
    // The save and the previous backup as they were, byte for byte.
    QVERIFY(w.fs.Files() == w.before);
    QCOMPARE(w.fs.Files().at("sphereworld.bak"), w.before.at("sphereworld.bak"));
  } else {
    QStringList whole;
    for (const std::string& line : testing::SlowSaveLog()) whole.append(U(line.c_str()));
    QCOMPARE(log, whole);
    QCOMPARE(w.fs.Files().at("sphereworld.bak"), w.before.at("sphereworld.scp"));
  }
  QCOMPARE(w.view.isVisible(), !closes);
  QVERIFY(!w.tmain.running());
  QCOMPARE(start->text(), U("Начать"));
  // Nothing else acted: the focus is still on StartB, no line of Info was clicked, FileName
  // holds what it held, and no dialog opened.
  if (!closes) QCOMPARE(QApplication::focusWidget(), start);
  QCOMPARE(info->CurrentLine(), -1);
  QCOMPARE(Get<QLineEdit>(w.view, ControlId::kFileName)->text(), QStringLiteral("sphereworld.scp"));
  QVERIFY(w.dialogs.asked_on.isEmpty());
}

}  // namespace varnholt

QTEST_MAIN(varnholt::InputTest)
#include "input_test.moc"
