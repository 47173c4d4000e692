#include "ui/qt/log_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/log_name.h"
#include "cleaning/texts.h"
#include "ui/qt/encoding_qt.h"

namespace varnholt {
namespace {

constexpr int kMargin = 2;  // between the frame and the text, in pixels

// What a screen reader sees of the log: a read-only text of its lines, one line a row,
// named by the label that the window gives it as its buddy ("Статус поиска:"). The text
// interface is what the desktop's accessibility bridge reads text through; it is read
// only, and the selection and caret it reports are the log's selected and current lines.
class LogAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit LogAccessible(LogView* log) : QAccessibleWidget(log, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Whole();
    return QAccessibleWidget::text(kind);
  }

  QString text(int start, int end) const override { return Whole().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(Whole().size()); }
  int cursorPosition() const override {
    const int line = Log()->CurrentLine();
    return line < 0 ? 0 : Start(line);
  }
  int selectionCount() const override { return Log()->SelectionFirst() < 0 ? 0 : 1; }
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || Log()->SelectionFirst() < 0) return;
    *start = Start(Log()->SelectionFirst());
    *end = End(Log()->SelectionLast());
  }
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }
  // Where the log draws a character is known only for the lines on screen; the bridge
  // takes an empty answer as unknown.
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  // The reader's own caret and selection do not move the log's.
  void setCursorPosition(int) override {}
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  void scrollToSubstring(int, int) override {}

 private:
  LogView* Log() const { return static_cast<LogView*>(widget()); }

  // The lines joined by '\n', kept between calls: a reader asks for pieces of the text
  // many times over, and lines are only ever appended until the next Clear.
  const QString& Whole() const {
    if (clears_ != Log()->Clears() || lines_ > Log()->LineCount()) {
      whole_.clear();
      starts_.clear();
      lines_ = 0;
      clears_ = Log()->Clears();
    }
    for (; lines_ < Log()->LineCount(); ++lines_) {
      if (lines_ > 0) whole_ += QLatin1Char('\n');
      starts_.push_back(static_cast<int>(whole_.size()));
      whole_ += Log()->Line(lines_);
    }
    return whole_;
  }
  int Start(int line) const {
    Whole();
    return starts_[static_cast<std::size_t>(line)];
  }
  int End(int line) const {
    Whole();
    const auto next = static_cast<std::size_t>(line) + 1;
    return next < starts_.size() ? starts_[next] - 1 : static_cast<int>(whole_.size());
  }

  mutable QString whole_;
  mutable std::vector<int> starts_;  // where each line begins in whole_
  mutable int lines_ = 0;            // how many lines whole_ holds
  mutable int clears_ = 0;           // the log's Clears() when whole_ was begun
};

QAccessibleInterface* LogAccessibleFactory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(LogView::staticMetaObject.className())) return nullptr;
  return new LogAccessible(static_cast<LogView*>(object));
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  static const bool accessible = [] {
    QAccessible::installFactory(&LogAccessibleFactory);
    return true;
  }();
  (void)accessible;
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
}

void LogView::Append(std::string_view line) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < line.size()) {
    blocks_.emplace_back().reserve(std::max(kBlockBytes, line.size()));
  }
  std::string& block = blocks_.back();
  places_.push_back(
      {static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size())});
  block.append(line);  // within the capacity reserved: the block stays where it is
}

void LogView::Clear() {
  // Given back, not kept: a run after a long one may log little.
  blocks_ = {};
  places_ = {};
  anchor_ = cursor_ = -1;
  ++clears_;
  Refresh();
  viewport()->repaint();
}

void LogView::Refresh() {
  QScrollBar* bar = verticalScrollBar();
  const bool at_end = bar->value() == bar->maximum();
  const int visible = std::max(1, (viewport()->height() - 2 * kMargin) / fontMetrics().height());
  bar->setRange(0, LastTopLine());
  bar->setPageStep(visible);
  if (at_end) bar->setValue(bar->maximum());
  viewport()->update();
}

std::string_view LogView::Bytes(int index) const {
  const auto i = static_cast<std::size_t>(index);
  const Place place = places_[i];
  const std::string& block = blocks_[place.block];
  const std::size_t end = i + 1 < places_.size() && places_[i + 1].block == place.block
                              ? places_[i + 1].offset
                              : block.size();
  return std::string_view(block).substr(place.offset, end - place.offset);
}

QString LogView::Line(int index) const { return FromLogLine(Bytes(index)); }

QString LogView::Lines(int first, int last) const {
  // Decoded straight into one string of the final size: a copy of a million lines as a list
  // of a million strings, then joined, took a quarter of a second and three times the memory.
  if (first > last) return {};
  qsizetype size = last - first;  // the line breaks
  bool names = false;             // a line with a name is no longer a character a byte
  for (int i = first; i <= last; ++i) {
    size += static_cast<qsizetype>(Bytes(i).size());
    names = names || HasLogName(Bytes(i));
  }
  if (names) {
    QString text;
    text.reserve(size);
    for (int i = first; i <= last; ++i) {
      if (i > first) text += QLatin1Char('\n');
      text += Line(i);
    }
    return text;
  }
  QString text(size, Qt::Uninitialized);
  QChar* dst = text.data();
  for (int i = first; i <= last; ++i) {
    if (i > first) *dst++ = QLatin1Char('\n');
    // One byte of Windows-1251 is one character, always in the BMP.
    for (const char c : Bytes(i)) *dst++ = QChar(static_cast<char16_t>(CodePointFromCp1251(c)));
  }
  return text;
}

QString LogView::Text() const { return Lines(0, LineCount() - 1); }

QString LogView::SelectedText() const {
  if (anchor_ < 0) return {};
  return Lines(SelectionFirst(), SelectionLast());
}

void LogView::Copy() {
  if (anchor_ >= 0) QGuiApplication::clipboard()->setText(SelectedText());
}

void LogView::SelectAll() {
  if (LineCount() == 0) return;
  anchor_ = 0;
  cursor_ = LineCount() - 1;
  viewport()->update();
}

int LogView::TextWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

int LogView::LayOut(int index, QTextLayout& layout) const {
  layout.setText(Line(index));
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
    row.setLineWidth(TextWidth());
    row.setPosition(QPointF(0, height));
    height += row.height();
  }
  layout.endLayout();
  return static_cast<int>(height + 0.5);
}

int LogView::LastTopLine() const {
  const int room = viewport()->height() - 2 * kMargin;
  int used = 0;
  QTextLayout layout;
  for (int i = LineCount() - 1; i >= 0; --i) {
    used += LayOut(i, layout);
    if (used > room) return std::min(i + 1, LineCount() - 1);
  }
  return 0;
}

int LogView::LineAt(QPoint pos) const {
  int y = kMargin;
  QTextLayout layout;
  for (int i = verticalScrollBar()->value(); i < LineCount(); ++i) {
    y += LayOut(i, layout);
    if (pos.y() < y) return i;
  }
  return LineCount() - 1;
}

void LogView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int first = SelectionFirst();
  const int last = SelectionLast();
  int y = kMargin;
  QTextLayout layout;
  for (int i = verticalScrollBar()->value(); i < LineCount() && y < viewport()->height(); ++i) {
    const int height = LayOut(i, layout);
    const bool selected = i >= first && i <= last;
    if (selected) {
      painter.fillRect(QRect(0, y, viewport()->width(), height), palette().highlight());
    }
    painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(&painter, QPointF(kMargin, y));
    y += height;
  }
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Refresh();
}

void LogView::scrollContentsBy(int, int) { viewport()->update(); }

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || LineCount() == 0) return;
  cursor_ = LineAt(event->position().toPoint());
  if (anchor_ < 0 || !event->modifiers().testFlag(Qt::ShiftModifier)) anchor_ = cursor_;
  viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!event->buttons().testFlag(Qt::LeftButton) || anchor_ < 0) return;
  cursor_ = LineAt(event->position().toPoint());
  viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    verticalScrollBar()->setValue(0);
  } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  } else {
    QAbstractScrollArea::keyPressEvent(event);  // arrows and page keys scroll
  }
}

// The same two commands as the keys, with the keys shown beside them.
void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(FromCp1251(texts::kCopy), this, &LogView::Copy);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(anchor_ >= 0);
  QAction* all = menu.addAction(FromCp1251(texts::kSelectAll), this, &LogView::SelectAll);
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(LineCount() > 0);
  menu.exec(event->globalPos());
}

}  // namespace varnholt
