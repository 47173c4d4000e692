// varnholt-window-bench.exe SAVE [WAIT_MS]: one run through the real Win32 window, timed;
// the twin of the Qt tool beside it, for Wine on a display.
//
// Opens the window as the program does, waits WAIT_MS (default 0) with it up, sets FileName
// to SAVE, clicks StartB and prints the run's wall time in seconds on standard output. The
// save is cleaned in place, so give it a fresh copy for every run.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "cleaning/utf16_win32.h"
#include "ui/unit1.h"
#include "ui/win32/main_window.h"

namespace {

// Handles the window's messages for ms milliseconds.
void Pump(DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || (argc != 2 && argc != 3)) {
    std::fprintf(stderr, "usage: varnholt-window-bench.exe SAVE [WAIT_MS]\n");
    return 1;
  }
  varnholt::win32::MainWindow view;
  varnholt::Tmain form(view);
  if (!view.Create(form)) return 1;
  view.Show(SW_SHOWNORMAL);
  Pump(argc == 3 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 0);

  view.SetFileNameText(varnholt::Utf16ToUtf8(argv[1]));
  if (!::IsWindowEnabled(view.Control(varnholt::layout::ControlId::kStartB))) {
    std::fprintf(stderr, "varnholt-window-bench: the path's extension is not scp\n");
    return 1;
  }
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  ::SendMessageW(view.Control(varnholt::layout::ControlId::kStartB), BM_CLICK, 0,
                 0);  // returns when the run has ended
  ::QueryPerformanceCounter(&end);
  std::printf("%.3f\n", static_cast<double>(end.QuadPart - start.QuadPart) /
                            static_cast<double>(frequency.QuadPart));
  ::LocalFree(argv);
  return 0;
}
