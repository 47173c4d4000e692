#include "ui/qt/launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QVariantMap>

namespace varnholt {
namespace {

// Docks take the entry's updates from any object path; this one names the program.
const QString kPath = QStringLiteral("/com/canonical/unity/launcherentry/varnholt");
const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
constexpr qint64 kMinIntervalMs = 100;

// Whether a session bus can be there. Without an address libdbus would try to start one
// for the display, which may take seconds: no bus then.
bool SessionBusConfigured() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

class DBusLauncher final : public Launcher {
 public:
  void ShowProgress(double fraction) override {
    if (shown_ && fraction < 1.0 && since_sent_.elapsed() < kMinIntervalMs) return;
    Send({{QStringLiteral("progress"), fraction}, {QStringLiteral("progress-visible"), true}});
    shown_ = true;
  }

  void HideProgress() override {
    if (!shown_) return;
    Send({{QStringLiteral("progress-visible"), false}});
    shown_ = false;
  }

 private:
  void Send(const QVariantMap& properties) {
    since_sent_.start();
    if (!SessionBusConfigured()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    update << kLauncherAppUri << properties;
    bus.send(update);  // a signal: queued, never answered
  }

  bool shown_ = false;
  QElapsedTimer since_sent_;
};

}  // namespace

Launcher& DesktopLauncher() {
  static DBusLauncher launcher;
  return launcher;
}

}  // namespace varnholt
