#include "ui/qt/main_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <type_traits>
#include <utility>

#include "ui/layout.h"
#include "ui/qt/encoding_qt.h"
#include "ui/qt/log_view.h"

namespace varnholt {
namespace {

QIcon AppIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/varnholt/varnholt-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

// The window font: MS Sans Serif where installed, else a font with its metrics (Arial's,
// which Liberation Sans shares), so the captions fit the 96-DPI boxes made for it.
QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(layout::kFontPixelHeight);
  return font;
}

// Image1: the icon drawn at the picture's size and centred, sharp at any device pixel ratio.
class IconView final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    window()->windowIcon().paint(&painter, rect(), Qt::AlignCenter);
  }
};

// Events through which a user acts on a window; a run swallows them all.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// The kind of control that BuildControls makes a T for.
template <typename T>
constexpr layout::Kind KindOf() {
  if constexpr (std::is_same_v<T, QPushButton>) {
    return layout::Kind::kButton;
  } else if constexpr (std::is_same_v<T, QLineEdit>) {
    return layout::Kind::kEdit;
  } else if constexpr (std::is_same_v<T, LogView>) {
    return layout::Kind::kLog;
  } else if constexpr (std::is_same_v<T, QLabel>) {
    return layout::Kind::kLabel;
  } else {
    static_assert(std::is_same_v<T, IconView>, "no control is built as this widget");
    return layout::Kind::kPicture;
  }
}

// The first local file among the dropped URLs, or an empty string.
QString DroppedFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return {};
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

}  // namespace

QtMainView::QtMainView(Dialogs& dialogs, QWidget* parent, Launcher& launcher)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      launcher_(launcher) {
  setWindowTitle(FromCp1251(layout::kTitle));
  setWindowIcon(AppIcon());
  setFont(WindowFont());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  setAcceptDrops(true);

  BuildControls();

  // A fixed client area, centred on the desktop; the window manager gets equal minimum
  // and maximum sizes and so offers no resizing and no maximise button.
  const QSize client(layout::kClientWidth, layout::kClientHeight);
  setFixedSize(client);
  setGeometry(
      QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, client, screen()->availableGeometry()));
}

QtMainView::~QtMainView() {
  if (busy_) QApplication::restoreOverrideCursor();
}

template <typename T, layout::ControlId id>
T* QtMainView::As() const {
  static_assert(KindOf<T>() == layout::Get(id).kind, "the control is built as another widget");
  return static_cast<T*>(Control(id));
}

void QtMainView::BuildControls() {
  QWidget* previous = nullptr;
  for (const layout::Control& c : layout::kControls) {
    const QString caption = FromCp1251(c.caption);
    QWidget* w = nullptr;
    switch (c.kind) {
      case layout::Kind::kButton:
        w = new QPushButton(caption, this);
        break;
      case layout::Kind::kEdit:
        w = new QLineEdit(this);
        // A file dropped on the field goes to the window, which takes its path.
        w->setAcceptDrops(false);
        break;
      case layout::Kind::kLog:
        w = new LogView(this);
        break;
      case layout::Kind::kLabel: {
        auto* label = new QLabel(caption, this);
        label->setTextFormat(Qt::PlainText);
        w = label;
        break;
      }
      case layout::Kind::kPicture:
        w = new IconView(this);
        break;
    }
    controls_[layout::IndexOf(c.id)] = w;
    w->setObjectName(QString::fromLatin1(c.name.data(), static_cast<qsizetype>(c.name.size())));
    w->setGeometry(c.x, c.y, c.width, c.height);
    if (c.bold) {
      QFont bold = font();
      bold.setBold(true);
      w->setFont(bold);
    }
    if (c.takes_focus) {
      w->setFocusPolicy(Qt::StrongFocus);
      if (previous != nullptr) setTabOrder(previous, w);
      previous = w;
    } else {
      w->setFocusPolicy(Qt::NoFocus);
    }
  }
  using layout::ControlId;
  browse_ = As<QPushButton, ControlId::kBrowseB>();
  file_name_ = As<QLineEdit, ControlId::kFileName>();
  info_ = As<LogView, ControlId::kInfo>();
  start_ = As<QPushButton, ControlId::kStartB>();
  quit_ = As<QPushButton, ControlId::kQuitB>();
  // A label's buddy is what it names for screen readers too.
  As<QLabel, ControlId::kFileNameLabel>()->setBuddy(file_name_);
  As<QLabel, ControlId::kStatus>()->setBuddy(info_);
  start_->setEnabled(false);
}

void QtMainView::Attach(Tmain& handlers) {
  handlers_ = &handlers;
  connect(file_name_, &QLineEdit::textChanged, this, [this] { handlers_->FileNameChange(); });
  connect(browse_, &QPushButton::clicked, this, [this] { handlers_->BrowseBClick(); });
  connect(start_, &QPushButton::clicked, this, [this] { handlers_->StartBClick(); });
  connect(quit_, &QPushButton::clicked, this, [this] { handlers_->QuitBClick(); });
}

std::string QtMainView::FileNameText() { return PathFromQString(file_name_->text()); }

void QtMainView::SetFileNameText(const std::string& path) {
  const QString text = PathToQString(path);
  if (text != file_name_->text()) file_name_->setText(text);
}

void QtMainView::SetFileNameEnabled(bool enabled) { file_name_->setEnabled(enabled); }

void QtMainView::SetBrowseEnabled(bool enabled) { browse_->setEnabled(enabled); }

void QtMainView::SetStartEnabled(bool enabled) { start_->setEnabled(enabled); }

void QtMainView::SetStartCaption(std::string_view caption) { start_->setText(FromCp1251(caption)); }

void QtMainView::ClearLog() { info_->Clear(); }

void QtMainView::AppendLog(std::string_view line) {
  info_->Append(line);
  // The run's own event loop paints what Refresh asks for.
  if (!busy_ || since_paint_.elapsed() >= kLogRepaintMs) RefreshLog();
}

void QtMainView::RefreshLog() {
  info_->Refresh();
  since_paint_.start();
}

void QtMainView::ShowErrorBox(std::string_view caption, std::string_view text) {
  dialogs_.ShowError(FromCp1251(caption), FromCp1251(text));
}

std::optional<std::string> QtMainView::AskOpenFileName(const std::string& initial) {
  const std::optional<QString> chosen = dialogs_.AskOpenFileName(this, PathToQString(initial));
  if (!chosen) return std::nullopt;
  return PathFromQString(*chosen);
}

void QtMainView::SetBusy(bool busy) {
  if (busy == busy_) return;
  if (busy) {
    busy_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
    since_paint_.start();
    return;
  }
  info_->Refresh();
  // Input that arrived during the run is dropped here rather than acted on afterwards (a
  // late click on "Стоп" reaches a run that has ended, and starts nothing).
  QCoreApplication::processEvents();
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
  busy_ = false;
  start_pressed_ = false;
}

int QtMainView::DoubleClickMs() { return QApplication::doubleClickInterval(); }

void QtMainView::CloseWindow() { close(); }

void QtMainView::PumpUntil(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  const std::function<void()> look = [&] {
    if (loop.isRunning() && done()) loop.quit();
  };
  QTimer ticks;
  ticks.setInterval(kTurnMs);
  connect(&ticks, &QTimer::timeout, this, [&] {
    look();
    if (since_paint_.elapsed() >= kLogRepaintMs) RefreshLog();
  });
  ticks.start();
  const std::function<void()>* outer = std::exchange(look_, &look);
  // Input comes through to eventFilter, which lets a click or Space on StartB alone act:
  // "Стоп".
  loop.exec();
  look_ = outer;
}

void QtMainView::Wake() {
  // Posting an event is the one thing Qt lets any thread do to the window.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (look_ != nullptr) (*look_)();
      },
      Qt::QueuedConnection);
}

void QtMainView::ShowProgress(std::uint64_t done, std::uint64_t total) {
  launcher_.ShowProgress(static_cast<double>(done) / static_cast<double>(total));
}

void QtMainView::HideProgress() { launcher_.HideProgress(); }

void QtMainView::closeEvent(QCloseEvent* event) {
  // During a run (a refused run's error box included: the run's thread still waits for the
  // window's thread to take its last calls) the close box asks the run to stop, and the
  // window closes once it has ended.
  if (handlers_ != nullptr && !handlers_->FormCloseQuery()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void QtMainView::dragEnterEvent(QDragEnterEvent* event) {
  if (handlers_ != nullptr && handlers_->AcceptsDrop() &&
      !DroppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void QtMainView::dropEvent(QDropEvent* event) {
  const QString path = DroppedFile(event->mimeData());
  if (path.isEmpty() || handlers_ == nullptr || !handlers_->AcceptsDrop()) return;
  event->acceptProposedAction();
  handlers_->FileDropped(PathFromQString(path));
}

bool QtMainView::eventFilter(QObject* watched, QEvent* event) {
  if (busy_ && IsUserInput(event->type()) && !TakesDuringRun(watched, event)) return true;
  return QWidget::eventFilter(watched, event);
}

bool QtMainView::TakesDuringRun(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                     type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
  const bool space = (type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
                     static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
  // What reaches StartB, from the window or sent to it: its clicks and Space, nothing else
  // (Tab would take the focus away, and Space with it).
  if (watched == start_) return mouse || space;
  // The platform's input comes to the window's QWindow first, which hands it on to the
  // control under the pointer or with the focus, and a press moves the focus to its control
  // before that control's own filter sees it. So the window's input is judged by the control
  // it is aimed at.
  if (watched != windowHandle()) return false;
  if (space) return QApplication::focusWidget() == start_;
  if (!mouse) return false;
  const auto* m = static_cast<QMouseEvent*>(event);
  const bool on_start = childAt(m->position().toPoint()) == start_;
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (m->button() != Qt::LeftButton || !on_start) return false;
      start_pressed_ = true;
      return true;
    case QEvent::MouseButtonRelease:
      // The release of a press on StartB, wherever it comes, so that the button comes up.
      if (m->button() != Qt::LeftButton || !start_pressed_) return false;
      start_pressed_ = false;
      return true;
    default:
      // A move gives no control the focus, and the control's own filter drops it but for
      // StartB's; through the window it keeps the controls' hover (leaving StartB) right.
      return true;
  }
}

}  // namespace varnholt
