// varnholt: the program. Starts the application, creates the main window and runs the
// message loop until that window closes.
#include <QApplication>

#include "ui/qt/main_view.h"
#include "ui/unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The installed entry's id, by which docks match the window and its launcher progress.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.varnholt.Varnholt"));
  varnholt::QtMainView view;
  varnholt::Tmain window(view);
  varnholt::main = &window;
  view.Attach(window);
  view.show();
  const int status = QApplication::exec();
  varnholt::main = nullptr;
  return status;
}
