// Info, the run's log: a read-only box of text lines with a vertical scroll bar.
//
// A run can log a hundred thousand lines in a fraction of a second, far faster than a
// text document takes paragraphs, so the lines are kept as the bytes they arrive in and
// only the few on screen are ever decoded and laid out. A log of millions of lines grows a
// block at a time and never moves what it holds: one buffer would double, holding its old
// and new copy at once and copying tens of megabytes on the window's thread. Like a plain-text
// editor, the scroll bar moves by whole lines, and lines wider than the box wrap. Its context menu
// and Ctrl+C, Ctrl+A copy and select whole lines; screen readers read it as a read-only text.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class QTextLayout;

namespace varnholt {

class LogView final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // The lines' bytes go into blocks of this size; a longer line takes a block of its own.
  static constexpr std::size_t kBlockBytes = 256 << 10;

  // Adds a Windows-1251 line; it shows with the next Refresh.
  void Append(std::string_view line);
  // Removes every line and repaints at once.
  void Clear();
  // Brings the scroll bar and the picture up to date with the lines; a view that showed
  // the last line goes on showing it.
  void Refresh();

  int LineCount() const { return static_cast<int>(places_.size()); }
  QString Line(int index) const;
  // All lines, or the selected ones, joined by '\n'.
  QString Text() const;
  QString SelectedText() const;
  void SelectAll();
  // Puts the selected lines on the clipboard; nothing without a selection.
  void Copy();

  // The selected lines, first to last; both -1 when none is selected.
  int SelectionFirst() const { return anchor_ < 0 ? -1 : std::min(anchor_, cursor_); }
  int SelectionLast() const { return anchor_ < 0 ? -1 : std::max(anchor_, cursor_); }
  // The line last clicked, -1 for none.
  int CurrentLine() const { return cursor_; }
  // How often the log was emptied: lines are only ever added in between.
  int Clears() const { return clears_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  std::string_view Bytes(int index) const;
  // Wraps line index to the text width; returns the height it takes.
  int LayOut(int index, QTextLayout& layout) const;
  // The first line to show so that the last one ends at the bottom of the box.
  int LastTopLine() const;
  int LineAt(QPoint pos) const;
  QString Lines(int first, int last) const;
  int TextWidth() const;

  // Where a line begins: its block, and its offset there. It ends where the next line of
  // its block begins, or with the block. A line is far shorter than 4 GiB: a log line
  // names a line number or a file.
  struct Place {
    std::uint32_t block;
    std::uint32_t offset;
  };
  std::vector<std::string> blocks_;  // every line's bytes, back to back, never reallocated
  std::deque<Place> places_;         // grows by small pieces, never copied whole either
  int anchor_ = -1;                  // the selected lines run from anchor_ to cursor_
  int cursor_ = -1;
  int clears_ = 0;
};

}  // namespace varnholt
