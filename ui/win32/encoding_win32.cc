/*
 * Turns Windows-1251 text into the UTF-16 the wide Win32 API takes, and reads window text and the
 * command line back from it.
 */
#include "ui/win32/encoding_win32.h"

// After windows.h, which it needs.
#include <shellapi.h>

#include "cleaning/cp1251.h"
#include "cleaning/utf16_win32.h"

namespace varnholt::win32 {

std::wstring Cp1251ToUtf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<wchar_t>(CodePointFromCp1251(c)));
  return out;
}

std::wstring WindowText(HWND window) {
  const int n = ::GetWindowTextLengthW(window);
  // The extra element takes the terminating zero; the resize then cuts the string to the count
  // really copied, so a failed read gives an empty string.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), n + 1)));
  return text;
}

std::vector<std::string> CommandLineArguments(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(command_line, &count);
  if (argv == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf16ToUtf8(argv[i]));
  ::LocalFree(argv);
  return arguments;
}

}  // namespace varnholt::win32
