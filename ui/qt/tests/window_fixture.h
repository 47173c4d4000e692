// The real window with its handlers, and dialogs that answer at once instead of waiting
// for a user.
#pragma once

#include <QApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "ui/layout.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/log_view.h"
#include "ui/qt/main_view.h"
#include "ui/unit1.h"

namespace varnholt {

using layout::ControlId;

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The control of id as a T, or nullptr when it is another widget.
template <typename T>
T* Get(const QtMainView& view, ControlId id) {
  return qobject_cast<T*>(view.Control(id));
}

inline QStringList LogLines(LogView* info) {
  QStringList lines;
  for (int i = 0; i < info->LineCount(); ++i) lines.append(info->Line(i));
  return lines;
}

class FakeDialogs final : public Dialogs {
 public:
  struct Box {
    QString caption, text;
    bool busy_cursor;  // whether the run still showed the busy cursor over the box
  };

  std::optional<QString> AskOpenFileName(QWidget*, const QString& initial) override {
    asked_on.append(initial);
    return next_file;
  }
  void ShowError(const QString& caption, const QString& text) override {
    boxes.append({caption, text, QApplication::overrideCursor() != nullptr});
    if (while_open) while_open();
  }

  std::optional<QString> next_file;  // the next dialog's answer; nothing means Cancel
  QStringList asked_on;              // the name each dialog opened on
  QList<Box> boxes;
  std::function<void()> while_open;  // what happens while the box is up
};

struct TestWindow {
  TestWindow() {
    view.Attach(tmain);
    view.show();
  }
  template <typename T>
  T* get(ControlId id) {
    return Get<T>(view, id);
  }

  FakeDialogs dialogs;
  QtMainView view{dialogs};
  Tmain tmain{view};
};

}  // namespace varnholt
