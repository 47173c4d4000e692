// varnholt: the program. Starts the application, creates the main window, opens it on the
// save named on the command line (a file manager's "Open with" names it there) and runs
// the message loop until that window closes. --help, --version and a bad option are
// answered before anything needs a display; without one the program says so and exits 1.
#include <QApplication>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/file_layer.h"
#include "command/console.h"
#include "command/texts.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/main_view.h"
#include "ui/unit1.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether Qt may find a display: a platform named (QT_QPA_PLATFORM, -platform), or a
// window system's address. Qt's default platforms need one of DISPLAY (X11) and
// WAYLAND_DISPLAY or WAYLAND_SOCKET (Wayland); without any it would end the program with an
// abort and a word on reinstalling.
bool DisplayMayBeThere(int argc, char** argv) {
  if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("WAYLAND_SOCKET")) {
    return true;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") return true;  // as Qt takes it
  }
  return false;
}

int NoDisplay(std::string_view why) {
  varnholt::cli::Stream& err = varnholt::cli::StandardError();
  err.Write(std::string(varnholt::cli::texts::kWindowProgram) + std::string(why) +
            std::string(varnholt::cli::texts::kNoDisplayAfter));
  err.Flush();
  return 1;
}

// Set while QApplication starts: a fatal message from Qt then means that no platform could
// start (a display named but not there, a platform plugin missing), and the program says so
// and exits 1 instead of aborting.
bool g_starting = false;
QtMessageHandler g_qt_handler = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && g_starting) {
    std::_Exit(NoDisplay(varnholt::cli::texts::kNoDisplayOpened));
  }
  if (g_qt_handler != nullptr) g_qt_handler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  varnholt::HoldStandardStreams();  // before anything is opened
  // Qt's own options are still on the line, and Qt takes them only once it starts.
  if (const std::optional<int> status = varnholt::cli::WindowAbout(varnholt::cli::ParseWindowArgs(
          std::vector<std::string>(argv + 1, argv + argc), /*toolkit_options=*/true))) {
    return *status;
  }
  if (!DisplayMayBeThere(argc, argv)) return NoDisplay(varnholt::cli::texts::kNoDisplaySet);
  g_qt_handler = qInstallMessageHandler(OnQtMessage);
  g_starting = true;
  // Takes Qt's own options (-platform and the like) out of argc and argv.
  QApplication app(argc, argv);
  g_starting = false;
  qInstallMessageHandler(g_qt_handler);
  const varnholt::cli::WindowArgs args = varnholt::cli::ParseWindowArgs(
      std::vector<std::string>(argv + 1, argv + argc), /*toolkit_options=*/false);
  if (const std::optional<int> status = varnholt::cli::WindowAbout(args)) return *status;
  // The installed entry's id, by which docks match the window and its launcher progress.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.varnholt.Varnholt"));
  varnholt::InstallQtTranslations();
  varnholt::QtMainView view;
  varnholt::Tmain window(view);
  varnholt::main = &window;
  view.Attach(window);
  // The path as the file system's bytes, exactly as given.
  std::vector<std::string> paths;
  if (args.path) paths.push_back(*args.path);
  window.OpenArguments(paths);
  view.show();
  const int status = QApplication::exec();
  varnholt::main = nullptr;
  return status;
}
