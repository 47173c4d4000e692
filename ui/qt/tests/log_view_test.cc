// Info on its own: scrolling, wrapping and copying, at the size and font the window gives it.
#include "ui/qt/log_view.h"

#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include "ui/qt/tests/window_fixture.h"

namespace varnholt {

class LogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void followsLastLine();
  void longLinesWrap();
  void selectAndCopy();
};

void LogViewTest::followsLastLine() {
  TestWindow w;
  auto* info = w.get<LogView>("Info");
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
  auto* info = w.get<LogView>("Info");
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
  auto* info = w.get<LogView>("Info");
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

}  // namespace varnholt

QTEST_MAIN(varnholt::LogViewTest)
#include "log_view_test.moc"
