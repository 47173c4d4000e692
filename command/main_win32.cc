// A console program (not a window's): its arguments arrive as UTF-16 and go on as UTF-8.
#include <string>
#include <vector>

#include "cleaning/utf16_win32.h"
#include "command/console.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(varnholt::Utf16ToUtf8(argv[i]));
  return varnholt::cli::CommandMain(args);
}
