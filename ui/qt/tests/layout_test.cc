// The window as built against the one control table, and the text conversions it shows
// its captions through.
#include "ui/layout.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTest>

#include "ui/qt/encoding_qt.h"
#include "ui/qt/log_view.h"
#include "ui/qt/tests/window_fixture.h"

namespace varnholt {
namespace {

QString Name(const layout::Control& c) {
  return QString::fromLatin1(c.name.data(), static_cast<qsizetype>(c.name.size()));
}

QString Caption(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return {};
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsFollowTable();
  void tabOrderFollowsTable();
  void windowFrame();
  void look();
  void cp1251AgreesWithIcu();
  void pathsStayBytes();
};

void LayoutTest::controlsFollowTable() {
  TestWindow w;
  for (const layout::Control& c : layout::kControls) {
    QWidget* control = w.view.Control(c.id);
    QVERIFY2(control != nullptr, c.name.data());
    QCOMPARE(control->objectName(), Name(c));
    QCOMPARE(control->geometry(), QRect(c.x, c.y, c.width, c.height));
    QCOMPARE(Caption(control), FromCp1251(c.caption));
    QCOMPARE(control->focusPolicy() != Qt::NoFocus, c.takes_focus);
    QCOMPARE(control->font().bold(), c.bold);
    // MS Sans Serif's metrics made these boxes: a caption wider than its box is clipped.
    const int room = control->contentsRect().width();
    QVERIFY2(control->fontMetrics().horizontalAdvance(Caption(control)) <= room,
             qPrintable(Name(c) + " clips its caption in " + QFontInfo(control->font()).family()));
  }
  // The literal texts, so a wrong conversion shows here and not only in a comparison
  // with itself.
  QCOMPARE(w.get<QLabel>(ControlId::kFileNameLabel)->text(),
           QString::fromUtf8("Файл \"sphereworld.scp\":"));
  QCOMPARE(w.get<QLabel>(ControlId::kFileNameLabel)->text().size(), 23);
  QCOMPARE(w.get<QLabel>(ControlId::kStatus)->text(), QString::fromUtf8("Статус поиска:"));
  QCOMPARE(w.get<QPushButton>(ControlId::kBrowseB)->text(), QString::fromUtf8("Обзор..."));
  QCOMPARE(w.get<QPushButton>(ControlId::kStartB)->text(), QString::fromUtf8("Начать"));
  QCOMPARE(w.get<QPushButton>(ControlId::kQuitB)->text(), QString::fromUtf8("Выход"));
  // The field's caption sits 3 pixels above it.
  QCOMPARE(w.get<QLabel>(ControlId::kFileNameLabel)->geometry().bottom() + 1 + 3,
           w.get<QLineEdit>(ControlId::kFileName)->y());
}

// The Tab key walks the controls in the table's order, Info included, and wraps around.
void LayoutTest::tabOrderFollowsTable() {
  TestWindow w;
  w.view.SetFileNameText("/srv/a.scp");  // StartB takes focus only when enabled
  w.view.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w.view));
  QStringList expected;
  for (const layout::Control& c : layout::kControls) {
    if (c.takes_focus) expected.append(Name(c));
  }
  w.get<QWidget>(ControlId::kBrowseB)->setFocus();
  QStringList order;
  for (qsizetype i = 0; i <= expected.size(); ++i) {
    order.append(QApplication::focusWidget()->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  expected.append(expected.first());
  QCOMPARE(order, expected);
}

void LayoutTest::windowFrame() {
  TestWindow w;
  QCOMPARE(w.view.windowTitle(), QStringLiteral("Varnholt"));
  QCOMPARE(w.view.size(), QSize(layout::kClientWidth, layout::kClientHeight));
  QCOMPARE(w.view.minimumSize(), w.view.maximumSize());
  const Qt::WindowFlags flags = w.view.windowFlags();
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!w.view.windowIcon().isNull());
  const QPoint centre = w.view.screen()->availableGeometry().center();
  QVERIFY2((w.view.geometry().center() - centre).manhattanLength() <= 2,
           "the window opens in the middle of the desktop");
}

void LayoutTest::look() {
  TestWindow w;
  QCOMPARE(w.view.font().pixelSize(), layout::kFontPixelHeight);
  QVERIFY(!w.view.font().bold());
  QVERIFY(w.get<QPushButton>(ControlId::kQuitB)->font().bold());
  QCOMPARE(w.get<QPushButton>(ControlId::kQuitB)->font().pixelSize(), layout::kFontPixelHeight);
  QVERIFY(!w.get<QPushButton>(ControlId::kStartB)->font().bold());
  QCOMPARE(w.view.palette().color(QPalette::Window), w.view.palette().color(QPalette::Button));
  QVERIFY(w.view.autoFillBackground());

  auto* info = w.get<LogView>(ControlId::kInfo);
  QCOMPARE(info->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(info->LineCount(), 0);
  QTest::keyClicks(info, "typed");  // read-only
  QCOMPARE(info->LineCount(), 0);
  QVERIFY(w.get<QLineEdit>(ControlId::kFileName)->text().isEmpty());
  QVERIFY(!w.get<QPushButton>(ControlId::kStartB)->isEnabled());

  // Image1 shows the icon: its middle is not the bare window colour.
  const QImage picture = w.get<QWidget>(ControlId::kImage1)->grab().toImage();
  QVERIFY(picture.pixelColor(picture.rect().center()) != w.view.palette().color(QPalette::Window));
}

// Qt's ICU decoder is an independent reading of the code page: all 256 bytes must agree.
void LayoutTest::cp1251AgreesWithIcu() {
  QStringDecoder icu("windows-1251");
  if (!icu.isValid()) QSKIP("this Qt has no Windows-1251 decoder");
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const QString expected = icu.decode(QByteArray(bytes.data(), 256));
  QCOMPARE(FromCp1251(bytes), expected);
}

void LayoutTest::pathsStayBytes() {
  const std::string utf8 = "/srv/\xD0\xBC\xD0\xB8\xD1\x80/sphereworld.scp";  // "мир"
  QCOMPARE(PathToQString(utf8), QString::fromUtf8("/srv/мир/sphereworld.scp"));
  QCOMPARE(PathFromQString(PathToQString(utf8)), utf8);
}

}  // namespace varnholt

QTEST_MAIN(varnholt::LayoutTest)
#include "layout_test.moc"
