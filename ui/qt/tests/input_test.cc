// Input during a long run as the platform delivers it: to the window's QWindow, which hands
// it on to the control under the pointer or with the focus, as a real click or key press
// comes. Only a click or Space on "Стоп" and the close box act; all else is lost.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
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

// Does one step of the steps column on the window: click:CONTROL, dclick:CONTROL,
// rclick:CONTROL, key:Space|Tab|Return|X, close (the close box).
void Act(StoppableWindow& w, const QString& step) {
  const QString what = step.section(QLatin1Char(':'), 0, 0);
  const QString arg = step.section(QLatin1Char(':'), 1);
  if (what == QLatin1String("click")) {
    QTest::mouseClick(w.window(), Qt::LeftButton, {}, w.At(arg));
  } else if (what == QLatin1String("dclick")) {
    QTest::mouseDClick(w.window(), Qt::LeftButton, {}, w.At(arg));
  } else if (what == QLatin1String("rclick")) {
    QTest::mouseClick(w.window(), Qt::RightButton, {}, w.At(arg));
  } else if (what == QLatin1String("key")) {
    const Qt::Key key = arg == QLatin1String("Space")    ? Qt::Key_Space
                        : arg == QLatin1String("Tab")    ? Qt::Key_Tab
                        : arg == QLatin1String("Return") ? Qt::Key_Return
                                                         : Qt::Key_X;
    QTest::keyClick(w.window(), key);
  } else {
    QVERIFY2(what == QLatin1String("close"), qPrintable(step));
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
  QTest::newRow("click on Стоп") << "click:StartB" << true << false;
  QTest::newRow("Space on Стоп") << "key:Space" << true << false;
  QTest::newRow("close box") << "close" << true << true;
  // Clicks elsewhere would take the focus from Стоп before any control could refuse them.
  QTest::newRow("elsewhere, then Space")
      << "dclick:Info dclick:QuitB click:FileName rclick:Info key:Tab key:Return key:X "
         "key:Space"
      << true << false;
  QTest::newRow("elsewhere only") << "dclick:QuitB dclick:Info key:Tab key:Return" << false
                                  << false;
}

// The run is started by a click through the window too; the steps come half a second in,
// past the double-click time of that click, while the run still reads.
void InputTest::inputDuringARun() {
  QFETCH(QString, steps);
  QFETCH(bool, stops);
  QFETCH(bool, closes);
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
    for (const QString& step : steps.split(QLatin1Char(' '))) Act(w, step);
    read_after = w.tmain.running();
  });
  probe.start(10);
  clock.start();
  QTest::mouseClick(w.window(), Qt::LeftButton, {}, w.At(QStringLiteral("StartB")));
  probe.stop();
  QVERIFY(acted);
  QVERIFY(read_after);

  const QStringList log = LogLines(info);
  w.fs.hook = nullptr;
  if (stops) {
    QStringList end;
    for (const std::string& line : testing::StoppedLogEnd("sphereworld.scp")) {
      end.append(U(line.c_str()));
    }
    QCOMPARE(log.mid(log.size() - 2), end);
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
