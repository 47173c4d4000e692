// varnholt: the program. Starts the application, creates the main window, opens it on the
// save named on the command line (a file manager's "Open with" names it there) and runs
// the message loop until that window closes. --help and --version print and exit, before
// anything needs a display.
#include <QApplication>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "command/console.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/main_view.h"
#include "ui/unit1.h"

int main(int argc, char** argv) {
  varnholt::HoldStandardStreams();  // before anything is opened
  if (const std::optional<int> status =
          varnholt::cli::WindowAbout(std::vector<std::string>(argv + 1, argv + argc))) {
    return *status;
  }
  // Takes Qt's own options (-platform and the like) out of argc and argv.
  QApplication app(argc, argv);
  // The installed entry's id, by which docks match the window and its launcher progress.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.varnholt.Varnholt"));
  varnholt::InstallQtTranslations();
  varnholt::QtMainView view;
  varnholt::Tmain window(view);
  varnholt::main = &window;
  view.Attach(window);
  // The path as the file system's bytes, exactly as given.
  window.OpenArguments(std::vector<std::string>(argv + 1, argv + argc));
  view.show();
  const int status = QApplication::exec();
  varnholt::main = nullptr;
  return status;
}
