// The program's texts (Windows-1251 bytes) and paths (UTF-8) as the wide Win32 API takes
// them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnholt::win32 {

// Windows-1251 bytes to UTF-16 through the program's own table, so that the texts read
// right whatever code page this Windows runs with.
std::wstring Cp1251ToUtf16(std::string_view text);

// The whole text of a window or control.
std::wstring WindowText(HWND window);

// The arguments of a command line as GetCommandLineW gives it (the program first, which is
// left out), split by the system's rules (quotes, backslashes) and as UTF-8 paths.
std::vector<std::string> CommandLineArguments(const wchar_t* command_line);

}  // namespace varnholt::win32
