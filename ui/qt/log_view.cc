#include "ui/qt/log_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>

#include "ui/qt/texts_qt.h"

namespace varnholt {
namespace {

constexpr int kMargin = 2;  // between the frame and the text, in pixels

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
}

void LogView::Append(std::string_view line) {
  starts_.push_back(bytes_.size());
  bytes_.append(line);
}

void LogView::Clear() {
  bytes_.clear();
  starts_.clear();
  anchor_ = cursor_ = -1;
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
  const std::size_t begin = starts_[i];
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : bytes_.size();
  return std::string_view(bytes_).substr(begin, end - begin);
}

QString LogView::Line(int index) const { return FromCp1251(Bytes(index)); }

QString LogView::Lines(int first, int last) const {
  QStringList lines;
  for (int i = first; i <= last; ++i) lines.append(Line(i));
  return lines.join(QLatin1Char('\n'));
}

QString LogView::Text() const { return Lines(0, LineCount() - 1); }

QString LogView::SelectedText() const {
  if (anchor_ < 0) return {};
  return Lines(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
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
  const int first = std::min(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
  const int last = std::max(anchor_, cursor_);
  int y = kMargin;
  QTextLayout layout;
  for (int i = verticalScrollBar()->value(); i < LineCount() && y < viewport()->height(); ++i) {
    const int height = LayOut(i, layout);
    const bool selected = anchor_ >= 0 && i >= first && i <= last;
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
    if (anchor_ >= 0) QGuiApplication::clipboard()->setText(SelectedText());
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

}  // namespace varnholt
