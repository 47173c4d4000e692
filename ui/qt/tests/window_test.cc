// The real window driven as a user would: typing, clicking, browsing and dropping.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

#include "ui/qt/encoding_qt.h"
#include "ui/qt/log_view.h"
#include "ui/qt/tests/window_fixture.h"

namespace varnholt {
namespace {

// Types text key by key; keyClicks takes only ASCII, so other characters come as the text
// of a key the keyboard has no code for, as an input method delivers them.
void Type(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(w, static_cast<char>(ch.unicode()));
    } else {
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void startRule_data();
  void startRule();
  void startedWithPath_data();
  void startedWithPath();
  void editingFlipsStartB();
  void settingSameTextIsNoChange();
  void lockKeepsStartB_data();
  void lockKeepsStartB();
  void openDialogSettings();
  void browseReopensOnLastChoice();
  void quit();
  void busyWindowTakesNoInput();
  void dropFile();
  void logKeepsEveryLine();
  void qtTextsInRussian();
};

void WindowTest::startRule_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("enabled");
  QTest::newRow("save in a folder") << "/srv/world/sphereworld.scp" << true;
  QTest::newRow("bare name") << "sphereworld.scp" << true;
  QTest::newRow("Cyrillic folder") << U("/srv/мир/сохранение.scp") << true;
  QTest::newRow("upper-case SCP") << "/srv/world/sphereworld.SCP" << false;
  QTest::newRow("dot in a folder") << "/srv/world.v2/sphereworld.scp" << false;
  QTest::newRow("two dots in the name") << "/srv/world/sphere.world.scp" << false;
  QTest::newRow("longer extension") << "/srv/world/sphereworld.scpx" << false;
  QTest::newRow("no extension") << "/srv/world/sphereworld" << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("one blank") << " " << false;
}

// Typed, set and browsed paths follow one rule, from either state of StartB.
void WindowTest::startRule() {
  QFETCH(QString, path);
  QFETCH(bool, enabled);
  for (const QString& before : {QString(), QStringLiteral("/before/sphereworld.scp")}) {
    for (const char* how : {"typed", "set", "browsed"}) {
      TestWindow w;
      auto* field = w.get<QLineEdit>(ControlId::kFileName);
      w.view.SetFileNameText(PathFromQString(before));
      if (qstrcmp(how, "typed") == 0) {
        field->selectAll();
        if (path.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
        Type(field, path);
      } else if (qstrcmp(how, "set") == 0) {
        w.view.SetFileNameText(PathFromQString(path));
      } else {
        w.dialogs.next_file = path;
        QTest::mouseClick(w.get<QPushButton>(ControlId::kBrowseB), Qt::LeftButton);
      }
      const QByteArray where = QByteArray(how) + " after \"" + before.toUtf8() + "\"";
      QVERIFY2(field->text() == path, where.constData());
      QVERIFY2(w.get<QPushButton>(ControlId::kStartB)->isEnabled() == enabled, where.constData());
    }
  }
}

void WindowTest::startedWithPath_data() { startRule_data(); }

// As main starts the window with a command line's path (a file manager's "Open with"): the
// path shows as if typed, the start rule decides about StartB, and nothing runs.
void WindowTest::startedWithPath() {
  QFETCH(QString, path);
  QFETCH(bool, enabled);
  for (const bool second : {false, true}) {
    FakeDialogs dialogs;
    QtMainView view(dialogs);
    Tmain tmain(view);
    view.Attach(tmain);
    std::vector<std::string> arguments = {PathFromQString(path)};
    if (second) arguments.push_back("/srv/other/sphereworld.scp");  // ignored
    tmain.OpenArguments(arguments);
    view.show();
    QCOMPARE(Get<QLineEdit>(view, ControlId::kFileName)->text(), path);
    QCOMPARE(Get<QPushButton>(view, ControlId::kStartB)->isEnabled(), enabled);
    QCOMPARE(Get<LogView>(view, ControlId::kInfo)->LineCount(), 0);
    QVERIFY(!tmain.running());
  }
}

void WindowTest::editingFlipsStartB() {
  TestWindow w;
  auto* field = w.get<QLineEdit>(ControlId::kFileName);
  auto* start = w.get<QPushButton>(ControlId::kStartB);
  QTest::keyClicks(field, "a.scp");
  QVERIFY(start->isEnabled());
  QTest::keyClicks(field, "x");
  QVERIFY(!start->isEnabled());
  QTest::keyClick(field, Qt::Key_Backspace);
  QVERIFY(start->isEnabled());
  QTest::keyClick(field, Qt::Key_Backspace);
  QVERIFY(!start->isEnabled());
}

void WindowTest::settingSameTextIsNoChange() {
  TestWindow w;
  QSignalSpy changes(w.get<QLineEdit>(ControlId::kFileName), &QLineEdit::textChanged);
  w.view.SetFileNameText("/srv/a.scp");
  w.view.SetFileNameText("/srv/a.scp");
  w.dialogs.next_file = QStringLiteral("/srv/a.scp");
  QTest::mouseClick(w.get<QPushButton>(ControlId::kBrowseB), Qt::LeftButton);
  QCOMPARE(changes.count(), 1);
}

void WindowTest::lockKeepsStartB_data() {
  QTest::addColumn<bool>("start_enabled");
  QTest::newRow("StartB enabled") << true;
  QTest::newRow("StartB disabled") << false;
}

void WindowTest::lockKeepsStartB() {
  QFETCH(bool, start_enabled);
  TestWindow w;
  if (start_enabled) w.view.SetFileNameText("/srv/a.scp");
  auto* start = w.get<QPushButton>(ControlId::kStartB);
  w.tmain.Lock();
  QVERIFY(!w.get<QLineEdit>(ControlId::kFileName)->isEnabled());
  QVERIFY(!w.get<QPushButton>(ControlId::kBrowseB)->isEnabled());
  QCOMPARE(start->isEnabled(), start_enabled);
  QCOMPARE(start->text(), U("Стоп"));
  w.tmain.Unlock();
  QVERIFY(w.get<QLineEdit>(ControlId::kFileName)->isEnabled());
  QVERIFY(w.get<QPushButton>(ControlId::kBrowseB)->isEnabled());
  QCOMPARE(start->isEnabled(), start_enabled);
  QCOMPARE(start->text(), U("Начать"));
}

void WindowTest::openDialogSettings() {
  QTemporaryDir tmp;
  QFileDialog dialog;
  const QString initial = tmp.filePath("sphereworld.scp");
  ConfigureOpenDialog(dialog, initial);
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Select a sphereworld.scp"));
  QCOMPARE(dialog.nameFilters(), QStringList({"sphereworld.scp (*.scp)"}));
  QCOMPARE(dialog.defaultSuffix(), QStringLiteral("scp"));
  QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
  QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);  // the name need not exist
  QVERIFY(dialog.isSizeGripEnabled());
  QVERIFY(!dialog.testOption(QFileDialog::ReadOnly));
  QCOMPARE(dialog.selectedFiles(), QStringList({initial}));
}

void WindowTest::browseReopensOnLastChoice() {
  TestWindow w;
  auto* browse = w.get<QPushButton>(ControlId::kBrowseB);
  auto* field = w.get<QLineEdit>(ControlId::kFileName);
  const QString chosen = U("/srv/мир/sphereworld.scp");
  w.dialogs.next_file = chosen;
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(field->text(), chosen);

  // Typing does not count as choosing; cancelling changes nothing.
  w.view.SetFileNameText("/srv/typed.scp");
  w.dialogs.next_file.reset();
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(field->text(), QStringLiteral("/srv/typed.scp"));
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(w.dialogs.asked_on, QStringList({QString(), chosen, chosen}));
}

void WindowTest::quit() {
  TestWindow w;
  QTest::mouseClick(w.get<QPushButton>(ControlId::kQuitB), Qt::LeftButton);
  QVERIFY(!w.view.isVisible());
}

void WindowTest::busyWindowTakesNoInput() {
  TestWindow w;
  auto* field = w.get<QLineEdit>(ControlId::kFileName);
  w.view.SetBusy(true);
  QVERIFY(QApplication::overrideCursor() != nullptr);
  QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QTest::keyClicks(field, "a.scp");
  QTest::mouseClick(w.get<QPushButton>(ControlId::kBrowseB), Qt::LeftButton);
  QTest::mouseClick(w.get<QPushButton>(ControlId::kQuitB), Qt::LeftButton);
  QVERIFY(w.view.isVisible());
  QCOMPARE(field->text(), QString());
  QVERIFY(w.dialogs.asked_on.isEmpty());

  w.view.SetBusy(false);
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  QTest::keyClicks(field, "a.scp");
  QCOMPARE(field->text(), QStringLiteral("a.scp"));
  QVERIFY(w.view.close());
}

// Drags go to the window's QWindow, as the platform delivers them, aimed at FileName.
void WindowTest::dropFile() {
  TestWindow w;
  QWindow* target = w.view.windowHandle();
  const QString path = U("/srv/мир/sphereworld.scp");
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/sphereworld.scp"))});
  QMimeData file;  // as file managers offer a file: its URL and its path as text
  file.setUrls({QUrl::fromLocalFile(path)});
  file.setText(path);
  w.view.SetFileNameText("typed");
  const QPoint at = w.get<QLineEdit>(ControlId::kFileName)->geometry().center();

  QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  refused.setAccepted(false);
  QApplication::sendEvent(target, &refused);
  QVERIFY(!refused.isAccepted());
  QDragLeaveEvent leave;
  QApplication::sendEvent(target, &leave);

  QDragEnterEvent enter(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QCOMPARE(w.get<QLineEdit>(ControlId::kFileName)->text(), path);  // replaced, not inserted into
  QVERIFY(w.get<QPushButton>(ControlId::kStartB)->isEnabled());
}

// Lines reach Info while the run goes on, and every one is there when it ends.
void WindowTest::logKeepsEveryLine() {
  TestWindow w;
  auto* info = w.get<LogView>(ControlId::kInfo);
  w.view.SetBusy(true);
  w.view.AppendLog("dropped by the clear");
  w.view.ClearLog();
  for (int i = 1; i <= 1000; ++i) w.view.AppendLog(std::to_string(i));
  QThread::msleep(300);  // past the repaint interval, so the next line flushes the batch
  w.view.AppendLog("1001");
  QCOMPARE(info->LineCount(), 1001);
  for (int i = 1002; i <= 2000; ++i) w.view.AppendLog(std::to_string(i));
  w.view.SetBusy(false);

  const QStringList lines = LogLines(info);
  QCOMPARE(lines.size(), 2000);
  for (int i = 0; i < lines.size(); ++i) QCOMPARE(lines[i], QString::number(i + 1));
}

// Qt's own dialog texts follow the desktop's language.
void WindowTest::qtTextsInRussian() {
  QTranslator* russian = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
  QVERIFY2(russian != nullptr, "no qtbase_ru.qm: is qt6-translations-l10n installed?");
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("caption"), QStringLiteral("text"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  const QString cancel = box.button(QMessageBox::Cancel)->text();
  QCoreApplication::removeTranslator(russian);
  delete russian;
  QCOMPARE(cancel, U("Отмена"));
}

}  // namespace varnholt

QTEST_MAIN(varnholt::WindowTest)
#include "window_test.moc"
