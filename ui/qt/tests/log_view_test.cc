// Info on its own: scrolling, wrapping, copying and what a screen reader reads of it, at the
// size and font the window gives it.
#include "ui/qt/log_view.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "cleaning/cp1251.h"
#include "ui/qt/tests/window_fixture.h"

namespace varnholt {
namespace {

struct MenuItem {
  QString text;
  bool enabled;
  bool operator==(const MenuItem&) const = default;
};

// Right-clicks Info, notes the items of the menu that opens and chooses the one named, as
// a user would (a disabled item cannot be chosen); returns the items.
QList<MenuItem> ChooseFromMenu(LogView* info, const QString& choice) {
  QList<MenuItem> items;
  QTimer::singleShot(0, info, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      items.append({action->text(), action->isEnabled()});
      if (action->text() == choice && action->isEnabled()) action->trigger();
    }
    menu->close();
  });
  const QPoint at(10, 10);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, info->viewport()->mapToGlobal(at));
  QApplication::sendEvent(info->viewport(), &click);
  return items;
}

void ClickLine(LogView* info, int line, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const int row = info->fontMetrics().height();
  QTest::mouseClick(info->viewport(), Qt::LeftButton, modifiers,
                    QPoint(10, line * row + row / 2 + 2));
}

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void followsLastLine();
  void longLinesWrap();
  void selectAndCopy();
  void contextMenu();
  void readByScreenReaders();
  void linesAcrossBlocks_data();
  void linesAcrossBlocks();
};

void LogViewTest::followsLastLine() {
  TestWindow w;
  auto* info = w.get<LogView>(ControlId::kInfo);
  QScrollBar* bar = info->verticalScrollBar();
  for (int i = 0; i < 100; ++i) info->Append(std::to_string(i));
  info->Refresh();
  QVERIFY(bar->maximum() > 90);
  QCOMPARE(bar->value(), bar->maximum());
  info->Append("100");
  info->Refresh();
  QCOMPARE(bar->value(), bar->maximum());

  // A reader who scrolled up keeps their place.
  bar->setValue(0);
  info->Append("101");
  info->Refresh();
  QCOMPARE(bar->value(), 0);
  info->Clear();
  QCOMPARE(bar->maximum(), 0);
}

// The scroll bar moves by lines; a line wider than the box takes several rows of it.
void LogViewTest::longLinesWrap() {
  TestWindow w;
  auto* info = w.get<LogView>(ControlId::kInfo);
  info->Append("first");
  info->Append("last");
  info->Refresh();
  QCOMPARE(info->verticalScrollBar()->maximum(), 0);

  info->Clear();
  const std::string long_line(300, 'x');
  info->Append(long_line);
  info->Append("last");
  info->Refresh();
  QCOMPARE(info->verticalScrollBar()->maximum(), 1);
  QCOMPARE(info->Line(0), QString::fromStdString(long_line));
}

void LogViewTest::selectAndCopy() {
  TestWindow w;
  auto* info = w.get<LogView>(ControlId::kInfo);
  for (const char* line : {"zero", "one", "two", "three"}) info->Append(line);
  info->Refresh();
  QWidget* area = info->viewport();
  const int row = info->fontMetrics().height();
  QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(10, row / 2 + 2));
  QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 2 * row + row / 2 + 2));
  QCOMPARE(info->SelectedText(), QStringLiteral("zero\none\ntwo"));
  QTest::keyClick(info, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("zero\none\ntwo"));
  QTest::keyClick(info, Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(info->SelectedText(), info->Text());
  QCOMPARE(info->Text(), QStringLiteral("zero\none\ntwo\nthree"));
}

// The menu does what the keys do: Copy takes the selected lines and waits for a selection.
void LogViewTest::contextMenu() {
  TestWindow w;
  auto* info = w.get<LogView>(ControlId::kInfo);
  const QString copy = U("Копировать");
  const QString all = U("Выделить всё");
  QCOMPARE(ChooseFromMenu(info, copy), QList<MenuItem>({{copy, false}, {all, false}}));

  for (const char* line : {"zero", "one", "two", "three"}) info->Append(line);
  info->Refresh();
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QCOMPARE(ChooseFromMenu(info, copy), QList<MenuItem>({{copy, false}, {all, true}}));
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

  ClickLine(info, 1);
  ClickLine(info, 2, Qt::ShiftModifier);
  QCOMPARE(ChooseFromMenu(info, copy), QList<MenuItem>({{copy, true}, {all, true}}));
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one\ntwo"));

  ChooseFromMenu(info, all);
  QCOMPARE(info->SelectedText(), info->Text());
  ChooseFromMenu(info, copy);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("zero\none\ntwo\nthree"));
}

void LogViewTest::readByScreenReaders() {
  TestWindow w;
  auto* info = w.get<LogView>(ControlId::kInfo);
  QAccessibleInterface* log = QAccessible::queryAccessibleInterface(info);
  QVERIFY(log != nullptr);
  QCOMPARE(log->role(), QAccessible::EditableText);
  QVERIFY(log->state().readOnly);
  QVERIFY(log->state().multiLine);
  QCOMPARE(log->text(QAccessible::Name), U("Статус поиска:"));
  const auto labels = log->relations(QAccessible::Label);  // the others that label it
  QCOMPARE(labels.size(), 1);
  QCOMPARE(labels.first().first->object(), w.get<QLabel>(ControlId::kStatus));
  QAccessibleTextInterface* text = log->textInterface();
  QVERIFY(text != nullptr);
  QCOMPARE(text->characterCount(), 0);

  static constexpr auto kRemoved = To1251("Удалён старый sphereworld.bak");
  info->Append(kRemoved);
  info->Append("second");
  const QString whole = U("Удалён старый sphereworld.bak\nsecond");
  QCOMPARE(log->text(QAccessible::Value), whole);
  QCOMPARE(text->characterCount(), static_cast<int>(whole.size()));
  QCOMPARE(text->text(0, 6), U("Удалён"));
  int start = -1;
  int end = -1;
  const auto in_second = static_cast<int>(whole.indexOf(QLatin1String("econd")));
  QCOMPARE(text->textAtOffset(in_second, QAccessible::LineBoundary, &start, &end),
           QStringLiteral("second"));

  // Lines come on: the reader gets them, and its caret and selection are the log's.
  info->Append("third");
  info->Refresh();
  QCOMPARE(log->text(QAccessible::Value), whole + QStringLiteral("\nthird"));
  QCOMPARE(text->selectionCount(), 0);
  ClickLine(info, 1);
  ClickLine(info, 2, Qt::ShiftModifier);
  QCOMPARE(text->cursorPosition(), static_cast<int>(whole.size()) + 1);  // on "third"
  QCOMPARE(text->selectionCount(), 1);
  text->selection(0, &start, &end);
  QCOMPARE(text->text(start, end), QStringLiteral("second\nthird"));

  // After a clear the text starts again.
  info->Clear();
  QCOMPARE(text->characterCount(), 0);
  info->Append("new");
  QCOMPARE(log->text(QAccessible::Value), QStringLiteral("new"));
}

void LogViewTest::linesAcrossBlocks_data() {
  QTest::addColumn<QList<int>>("lengths");
  constexpr int kBlock = static_cast<int>(LogView::kBlockBytes);
  QTest::newRow("a block filled exactly") << QList<int>{kBlock / 2, kBlock / 2, 1, 0};
  QTest::newRow("a line longer than a block") << QList<int>{10, kBlock + 5, 3, kBlock};
  QTest::newRow("empty lines at a block's end") << QList<int>{kBlock - 1, 0, 0, 1, 0, kBlock};
  QList<int> many;
  for (int i = 0; i < 60000; ++i) many.append(5 + i % 40);  // over some five blocks
  QTest::newRow("many short lines") << many;
}

// Every line comes back as it went in, wherever the blocks it fills end, alone and in the
// whole text a copy takes; and again after a clear. Every other line is Cyrillic, bytes of
// Windows-1251 from 0xC0 ("А") on.
void LogViewTest::linesAcrossBlocks() {
  QFETCH(QList<int>, lengths);
  const auto byte = [](int i) { return static_cast<char>(i % 2 ? 'a' + i % 26 : 0xC0 + i % 32); };
  const auto character = [](int i) { return QChar(i % 2 ? 'a' + i % 26 : 0x0410 + i % 32); };
  LogView info;
  for (const bool again : {false, true}) {
    QStringList expected;
    for (int i = 0; i < lengths.size(); ++i) {
      info.Append(std::string(static_cast<std::size_t>(lengths[i]), byte(i)));
      expected.append(QString(lengths[i], character(i)));
    }
    QCOMPARE(info.LineCount(), lengths.size());
    for (int i = 0; i < lengths.size(); ++i) {
      QVERIFY2(info.Line(i) == expected[i],
               qPrintable(QStringLiteral("line %1%2").arg(i).arg(again ? " after the clear" : "")));
    }
    QVERIFY(info.Text() == expected.join(QLatin1Char('\n')));
    info.Clear();
    QCOMPARE(info.LineCount(), 0);
    QCOMPARE(info.Text(), QString());
  }
}

}  // namespace varnholt

QTEST_MAIN(varnholt::LogViewTest)
#include "log_view_test.moc"
