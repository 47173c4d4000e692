// The program's start: the window Tmain and its message loop, nothing else. There is no
// command line and no setting to load.
#include <windows.h>

#include "ui/unit1.h"
#include "ui/win32/main_window.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int show) {
  varnholt::win32::MainWindow::Options options;
  options.quit_on_destroy = true;
  varnholt::win32::MainWindow view(std::move(options));
  varnholt::Tmain form(view);
  varnholt::main = &form;
  if (!view.Create(form)) return 1;
  view.Show(show);
  const int code = view.RunMessageLoop();
  varnholt::main = nullptr;
  return code;
}
