// The program's launcher entry, as the docks of KDE Plasma and Ubuntu show it: a progress
// bar over the program's icon while a run works. Behind a seam, so that tests see the calls.
#pragma once

#include <QString>

namespace varnholt {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Shows fraction (0 to 1) of the run done.
  virtual void ShowProgress(double fraction) = 0;
  // Takes the bar away.
  virtual void HideProgress() = 0;
};

// The id of the installed .desktop entry, which docks match launcher updates against.
inline const QString kLauncherAppUri =
    QStringLiteral("application://io.github.varnholt.Varnholt.desktop");

// Sends the entry's Update signal (interface com.canonical.Unity.LauncherEntry) on the
// session bus, at most about ten a second, the last one always. Where no session bus runs
// it does nothing, and it never waits for an answer.
Launcher& DesktopLauncher();

}  // namespace varnholt
