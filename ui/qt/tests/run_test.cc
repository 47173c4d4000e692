// Whole runs from StartB through the real window, on saves in a temporary folder.
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <string>

#include "ui/qt/encoding_qt.h"
#include "ui/qt/log_view.h"
#include "ui/qt/tests/window_fixture.h"

namespace varnholt {
namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& path, const QByteArray& data) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(data), data.size());
}

// Two broken spawn sections (one with a lower-case header) around a kept one.
const QByteArray kSave =
    "[WORLDITEM I_WORLDGEM_BIT]\n"
    "SERIAL=01\n"
    "\n"
    "[WORLDITEM I_WORLDGEM_BIT]\n"
    "MORE1=abc\n"
    "\n"
    "[WORLDITEM i_sword]\n"
    "P=1,2\n"
    "\n"
    "[worlditem i_worldgem_bit]\n"
    "// MORE1=x\n"
    "\n"
    "[EOF]\n";
const QByteArray kCleaned =
    "[WORLDITEM I_WORLDGEM_BIT]\r\n"
    "MORE1=abc\r\n"
    "\r\n"
    "[WORLDITEM i_sword]\r\n"
    "P=1,2\r\n"
    "\r\n"
    "[EOF]\r\n";

void PostClick(QWidget* w) {
  const QPointF at(5, 5);
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QCoreApplication::postEvent(
        w, new QMouseEvent(type, at, w->mapToGlobal(at), Qt::LeftButton,
                           type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                           Qt::NoModifier));
  }
}

// Runs the save at path through StartB; the run is over when the click returns.
void ClickStart(TestWindow& w, const QString& path) {
  w.view.SetFileNameText(PathFromQString(path));
  QTest::mouseClick(w.get<QPushButton>(ControlId::kStartB), Qt::LeftButton);
}

}  // namespace

class RunTest : public QObject {
  Q_OBJECT

 private slots:
  void runFromStartB();
  void namesShowAsTheyAre();
  void missingSaveShowsErrorBox();
  void quitWhileTheBoxIsUpWaitsForTheRun();
  void realErrorBox();
  void screenshotAfterRun();
};

void RunTest::runFromStartB() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  const QString folder = tmp.filePath(U("мир"));
  QVERIFY(QDir().mkpath(folder));
  const QString save = folder + "/sphereworld.scp";
  const QString backup = folder + "/sphereworld.bak";
  WriteAll(save, kSave);
  WriteAll(backup, "the backup of an earlier run");

  TestWindow w;
  auto* start = w.get<QPushButton>(ControlId::kStartB);
  w.view.SetFileNameText(PathFromQString(save));
  // Clicks queued while the run holds the window are lost: on BrowseB, and on StartB as the
  // second click of a double click.
  PostClick(start);
  PostClick(w.get<QPushButton>(ControlId::kBrowseB));
  QTest::mouseClick(start, Qt::LeftButton);

  QCOMPARE(LogLines(w.get<LogView>(ControlId::kInfo)),
           QStringList({U("Удалён старый sphereworld.bak"), U("Создан sphereworld.bak"),
                        U("Проверка... Ждите..."), U("Найден spawn в строка [1]: удалён."),
                        U("Найден spawn в строка [10]: удалён."), U("Выполнено."),
                        U("Всего битых: 2")}));
  QCOMPARE(ReadAll(backup), kSave);
  QCOMPARE(ReadAll(save), kCleaned);
  QCOMPARE(QDir(folder).entryList(QDir::Files),
           QStringList({"sphereworld.bak", "sphereworld.scp"}));
  // The window is as the run left it, idle again.
  QVERIFY(w.view.isVisible());
  QCOMPARE(w.get<QLineEdit>(ControlId::kFileName)->text(), save);
  QVERIFY(w.get<QLineEdit>(ControlId::kFileName)->isEnabled());
  QVERIFY(w.get<QPushButton>(ControlId::kBrowseB)->isEnabled());
  QVERIFY(start->isEnabled());
  QCOMPARE(start->text(), U("Начать"));
  QCOMPARE(QApplication::overrideCursor(), nullptr);

  // Nothing queued during the run acts now, while a click queued when idle does land.
  PostClick(w.get<QPushButton>(ControlId::kBrowseB));
  QCoreApplication::processEvents();
  QCOMPARE(w.dialogs.asked_on.size(), 1);
  QVERIFY(w.view.isVisible());
  QCOMPARE(ReadAll(backup), kSave);

  // A click right after the run is the second of a double click, and starts nothing: the
  // backup still holds the original.
  QTest::mouseClick(start, Qt::LeftButton);
  QCOMPARE(ReadAll(backup), kSave);
  // Past the double-click time, a second run cleans the cleaned save and makes it the
  // backup.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mouseClick(start, Qt::LeftButton);
  QCOMPARE(ReadAll(backup), kCleaned);
  QCOMPARE(ReadAll(save), kCleaned);
  QCOMPARE(LogLines(w.get<LogView>(ControlId::kInfo)).constLast(), U("Всего битых: 0"));
}

void RunTest::namesShowAsTheyAre() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  // Names the code page cannot hold, and a control character (shown as the command does;
  // bytes that are no UTF-8 at all cannot pass through the path field's text).
  const struct {
    std::string base;
    QString shown;
  } names[] = {{"世界", U("世界")}, {"sauvé", U("sauvé")}, {"a\x1B[2J", U("a\\x1B[2J")}};
  for (const auto& n : names) {
    const std::string save = PathFromQString(tmp.path()) + "/" + n.base + ".scp";
    {
      std::FILE* f = std::fopen(save.c_str(), "wb");
      QVERIFY(f != nullptr);
      QCOMPARE(std::fwrite(kSave.constData(), 1, kSave.size(), f), std::size_t(kSave.size()));
      std::fclose(f);
    }
    TestWindow w;
    w.view.SetFileNameText(save);
    QTest::mouseClick(w.get<QPushButton>(ControlId::kStartB), Qt::LeftButton);
    QCOMPARE(w.dialogs.boxes.size(), 0);
    auto* info = w.get<LogView>(ControlId::kInfo);
    const QStringList lines = LogLines(info);
    QCOMPARE(lines.mid(0, 2), QStringList({U("Удалён старый ") + n.shown + ".bak",
                                           U("Создан ") + n.shown + ".bak"}));
    // A copy of the whole log says the same.
    QCOMPARE(info->Text(), lines.join(QLatin1Char('\n')));
  }
}

void RunTest::missingSaveShowsErrorBox() {
  QTemporaryDir tmp;
  TestWindow w;
  w.view.AppendLog("earlier");
  ClickStart(w, tmp.filePath("sphereworld.scp"));

  QCOMPARE(w.dialogs.boxes.size(), 1);
  QCOMPARE(w.dialogs.boxes[0].caption, U("Ошибка"));
  QCOMPARE(w.dialogs.boxes[0].text, U("Файл не найден, или нет доступа."));
  QVERIFY2(!w.dialogs.boxes[0].busy_cursor, "the box must take input");
  QCOMPARE(LogLines(w.get<LogView>(ControlId::kInfo)), QStringList({"earlier"}));
  QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
  QCOMPARE(w.get<QPushButton>(ControlId::kStartB)->text(), U("Начать"));
  QVERIFY(w.get<QLineEdit>(ControlId::kFileName)->isEnabled());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// The application asked to close its windows (as it does first when the session's manager
// sends it Quit) while the box of a refused run is up: the run is not over until the box
// returns, so the window stays until then, and closes once the run has ended.
void RunTest::quitWhileTheBoxIsUpWaitsForTheRun() {
  QTemporaryDir tmp;
  TestWindow w;
  bool still_open = false;
  w.dialogs.while_open = [&] {
    QApplication::closeAllWindows();
    still_open = w.view.isVisible();
  };
  ClickStart(w, tmp.filePath("sphereworld.scp"));
  QCOMPARE(w.dialogs.boxes.size(), 1);
  QVERIFY(still_open);
  QVERIFY(!w.view.isVisible());
  QVERIFY(!w.tmain.running());
}

// Qt's own box, closed the way a user would close it.
void RunTest::realErrorBox() {
  QTemporaryDir tmp;
  QtMainView view;
  Tmain tmain(view);
  view.Attach(tmain);
  view.show();

  QMessageBox* seen = nullptr;
  QString caption, text;
  QWidget* owner = &view;
  QList<QAbstractButton*> buttons;
  QMessageBox::Icon icon = QMessageBox::Critical;
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (seen == nullptr) return;
    poll.stop();
    caption = seen->windowTitle();
    text = seen->text();
    owner = seen->parentWidget();
    buttons = seen->buttons();
    icon = seen->icon();
    seen->button(QMessageBox::Ok)->click();
  });
  poll.start(10);
  view.SetFileNameText(PathFromQString(tmp.filePath("sphereworld.scp")));
  QTest::mouseClick(Get<QPushButton>(view, ControlId::kStartB), Qt::LeftButton);

  QVERIFY(seen != nullptr);
  QCOMPARE(caption, U("Ошибка"));
  QCOMPARE(text, U("Файл не найден, или нет доступа."));
  QCOMPARE(owner, nullptr);
  QCOMPARE(buttons.size(), 1);
  QCOMPARE(icon, QMessageBox::NoIcon);
}

// The README's picture: set VARNHOLT_SCREENSHOT to a file name to keep it.
void RunTest::screenshotAfterRun() {
  QTemporaryDir tmp;
  const QString save = tmp.filePath("sphereworld.scp");
  WriteAll(save, kSave);
  TestWindow w;
  ClickStart(w, save);
  const QPixmap shot = w.view.grab();
  QCOMPARE(shot.devicePixelRatio(), w.view.devicePixelRatioF());
  QCOMPARE(shot.size(), w.view.size() * w.view.devicePixelRatioF());
  const QString keep = qEnvironmentVariable("VARNHOLT_SCREENSHOT");
  if (!keep.isEmpty()) QVERIFY(shot.save(keep));
}

}  // namespace varnholt

QTEST_MAIN(varnholt::RunTest)
#include "run_test.moc"
