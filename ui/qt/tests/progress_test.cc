// A long run through the real window: the window's thread goes on handling its events all
// through it, input still goes nowhere, and the dock's launcher shows how far the run is.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVariantMap>
#include <optional>
#include <vector>

#include "ui/qt/launcher.h"
#include "ui/qt/tests/window_fixture.h"
#include "ui/tests/slow_disk.h"

namespace varnholt {
namespace {

// Every call, in order: a fraction shown, or nothing for the bar taken away.
class RecordingLauncher final : public Launcher {
 public:
  void ShowProgress(double fraction) override { calls.emplace_back(fraction); }
  void HideProgress() override { calls.emplace_back(std::nullopt); }
  std::vector<std::optional<double>> calls;
};

// The real window over a save in memory, sphereworld.scp typed in.
struct LongRunWindow {
  explicit LongRunWindow(testing::MemoryFileSystem& fs) : tmain(view, fs) {
    view.Attach(tmain);
    view.show();
    view.SetFileNameText("sphereworld.scp");
  }
  FakeDialogs dialogs;
  RecordingLauncher launcher;
  QtMainView view{dialogs, nullptr, launcher};
  Tmain tmain;
};

}  // namespace

class ProgressTest : public QObject {
  Q_OBJECT

 private slots:
  void longRunKeepsTheWindowTurning();
  void stopAndTheCloseBoxStopALongRun();
  void launcherSignalsOnTheSessionBus();

 public slots:
  // A launcher update seen on the bus.
  void Updated(const QString& app_uri, const QVariantMap& properties) {
    updates.append({app_uri, properties});
  }

 private:
  QList<QPair<QString, QVariantMap>> updates;
};

void ProgressTest::longRunKeepsTheWindowTurning() {
  testing::MemoryFileSystem fs;
  testing::PutSlowSave(fs, "sphereworld.scp");
  LongRunWindow w(fs);
  QtMainView& view = w.view;
  Tmain& tmain = w.tmain;
  FakeDialogs& dialogs = w.dialogs;
  RecordingLauncher& launcher = w.launcher;
  auto* field = Get<QLineEdit>(view, ControlId::kFileName);
  auto* browse = Get<QPushButton>(view, ControlId::kBrowseB);

  // A timer of the window's thread: how long it waited between two turns, and input
  // handed to the window meanwhile.
  QElapsedTimer clock;
  qint64 last = -1, longest = 0;
  int turns = 0;
  QTimer probe;
  connect(&probe, &QTimer::timeout, this, [&] {
    if (!tmain.running()) return;
    const qint64 now = clock.elapsed();
    if (last >= 0) longest = std::max(longest, now - last);
    last = now;
    if (++turns % 10 == 0) {
      QCoreApplication::postEvent(
          field, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
      QTest::mouseClick(browse, Qt::LeftButton);
    }
  });
  probe.start(5);
  clock.start();
  QTest::mouseClick(Get<QPushButton>(view, ControlId::kStartB), Qt::LeftButton);
  probe.stop();

  QVERIFY2(turns >= 10, qPrintable(QString::number(turns)));
  QVERIFY2(longest <= testing::kMaxTurnGapMs, qPrintable(QString::number(longest) + " ms"));
  QStringList expected;
  for (const std::string& line : testing::SlowSaveLog()) expected.append(U(line.c_str()));
  QCOMPARE(LogLines(Get<LogView>(view, ControlId::kInfo)), expected);
  QCOMPARE(field->text(), QStringLiteral("sphereworld.scp"));
  QVERIFY(dialogs.asked_on.isEmpty());

  // Shown from the start of the reading, rising to the whole, then taken away.
  const auto& calls = launcher.calls;
  QVERIFY2(calls.size() >= 3, qPrintable(QString::number(calls.size())));
  QCOMPARE(calls.front(), std::optional<double>(0.0));
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    QVERIFY(calls[i].has_value());
    QVERIFY(*calls[i] >= *calls[i - 1]);
  }
  QCOMPARE(calls[calls.size() - 2], std::optional<double>(1.0));
  QCOMPARE(calls.back(), std::nullopt);
}

// A real click on "Стоп", or the close box, half a second into a long run (past the
// double-click time of the click that started it): the run stops at its next block, the
// save and the previous backup stay as they were, the window is idle again, or closed.
void ProgressTest::stopAndTheCloseBoxStopALongRun() {
  for (const bool close_box : {false, true}) {
    testing::MemoryFileSystem fs;
    const testing::FileMap before =
        testing::PutStoppableSave(fs, "sphereworld.scp", "sphereworld.bak");
    LongRunWindow w(fs);
    QtMainView& view = w.view;
    Tmain& tmain = w.tmain;
    auto* start = Get<QPushButton>(view, ControlId::kStartB);
    QElapsedTimer clock;
    bool asked = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
      if (asked || !tmain.running()) return;
      if (clock.elapsed() < QApplication::doubleClickInterval() + 100) return;
      asked = true;
      QCOMPARE(start->text(), U("Стоп"));
      if (close_box) {
        QVERIFY(!view.close());  // not yet: once the run has ended
      } else {
        QTest::mouseClick(start, Qt::LeftButton);
      }
    });
    probe.start(10);
    clock.start();
    QTest::mouseClick(start, Qt::LeftButton);
    probe.stop();

    QVERIFY(asked);
    const QStringList log = LogLines(Get<LogView>(view, ControlId::kInfo));
    QStringList end;
    for (const std::string& line : testing::StoppedLogEnd("sphereworld.scp", "sphereworld.bak")) {
      end.append(U(line.c_str()));
    }
    QCOMPARE(log.mid(log.size() - end.size()), end);
    fs.hook = nullptr;
    QVERIFY(fs.Files() == before);
    QCOMPARE(view.isVisible(), !close_box);
    QCOMPARE(start->text(), U("Начать"));
    QVERIFY(!tmain.running());
  }
}

// The real launcher on the test's own session bus (ctest starts one with dbus-run-session):
// docks see the program's entry, at most about ten updates a second, the last one always.
void ProgressTest::launcherSignalsOnTheSessionBus() {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no session bus");
  QDBusConnection dock = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock");
  QVERIFY(dock.isConnected());
  QVERIFY(dock.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                       SLOT(Updated(QString, QVariantMap))));
  Launcher& launcher = DesktopLauncher();
  launcher.ShowProgress(0.0);
  launcher.ShowProgress(0.5);  // too soon after the first: dropped
  launcher.ShowProgress(1.0);
  launcher.HideProgress();
  QTRY_COMPARE(updates.size(), 3);
  for (const auto& [app, properties] : updates) QCOMPARE(app, kLauncherAppUri);
  QCOMPARE(updates[0].second, QVariantMap({{"progress", 0.0}, {"progress-visible", true}}));
  QCOMPARE(updates[1].second, QVariantMap({{"progress", 1.0}, {"progress-visible", true}}));
  QCOMPARE(updates[2].second, QVariantMap({{"progress-visible", false}}));
}

}  // namespace varnholt

QTEST_MAIN(varnholt::ProgressTest)
#include "progress_test.moc"
