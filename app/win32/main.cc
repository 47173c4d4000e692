// The program's start: the window Tmain, opened on the save that the command line names
// (Explorer's "Open with" and a file dropped onto the program's icon name it there), and
// its message loop. There is no setting to load. --help and --version print and exit,
// and a bad option is told on standard error, without a window.
#include <windows.h>

#include <optional>

#include "command/console.h"
#include "ui/unit1.h"
#include "ui/win32/encoding_win32.h"
#include "ui/win32/main_window.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int show) {
  // The whole command line, with the program's name, which the split leaves out: the one
  // wWinMain receives lacks it, and splitting an empty one yields the program's path.
  const std::vector<std::string> arguments =
      varnholt::win32::CommandLineArguments(::GetCommandLineW());
  const varnholt::cli::WindowArgs args =
      varnholt::cli::ParseWindowArgs(arguments, /*toolkit_options=*/false);
  if (const std::optional<int> status = varnholt::cli::WindowAbout(args)) return *status;
  varnholt::win32::MainWindow::Options options;
  options.quit_on_destroy = true;
  varnholt::win32::MainWindow view(std::move(options));
  varnholt::Tmain form(view);
  varnholt::main = &form;
  if (!view.Create(form)) return 1;
  std::vector<std::string> paths;
  if (args.path) paths.push_back(*args.path);
  form.OpenArguments(paths);
  view.Show(show);
  const int code = view.RunMessageLoop();
  varnholt::main = nullptr;
  return code;
}
