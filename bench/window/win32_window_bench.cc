// varnholt-window-bench.exe SAVE [WAIT_MS [STOP_MS]]: one run through the real Win32 window,
// timed; the twin of the Qt tool beside it, for Wine on a display or on its null driver.
//
// Opens the window as the program does, waits WAIT_MS (default 0) with it up, sets FileName
// to SAVE, clicks StartB and prints the run's wall time in seconds on standard output. The
// save is cleaned in place, so give it a fresh copy for every run. All through the run a
// second thread asks the window what the desktop asks to tell a hung program
// (SendMessageTimeout with WM_NULL) every 50 ms; standard error gets the answers' count,
// median, 99th percentile and maximum in milliseconds. With STOP_MS the window is sent a
// click on Стоп STOP_MS after the start, and standard error also gets how long the run took
// to end after it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "cleaning/utf16_win32.h"
#include "ui/unit1.h"
#include "ui/win32/main_window.h"

namespace {

using varnholt::layout::ControlId;

// Handles the window's messages for ms milliseconds.
void Pump(DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: varnholt-window-bench.exe SAVE [WAIT_MS [STOP_MS]]\n");
    return 1;
  }
  varnholt::win32::MainWindow view;
  varnholt::Tmain form(view);
  if (!view.Create(form)) return 1;
  view.Show(SW_SHOWNORMAL);
  Pump(argc >= 3 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 0);
  const DWORD stop_ms = argc == 4 ? static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) : 0;

  view.SetFileNameText(varnholt::Utf16ToUtf8(argv[1]));
  const HWND start_b = view.Control(ControlId::kStartB);
  if (!::IsWindowEnabled(start_b)) {
    std::fprintf(stderr, "varnholt-window-bench: the path's extension is not scp\n");
    return 1;
  }
  std::atomic<bool> over{false};
  std::vector<double> answers_ms;
  LARGE_INTEGER stop_sent{};
  std::thread desktop([&] {
    const LARGE_INTEGER begun = Now();
    bool stopped = false;
    while (!over.load()) {
      const LARGE_INTEGER asked = Now();
      DWORD_PTR result = 0;
      ::SendMessageTimeoutW(view.hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
      answers_ms.push_back(Seconds(asked, Now()) * 1000);
      if (stop_ms != 0 && !stopped && Seconds(begun, Now()) * 1000 >= stop_ms) {
        // A click as the button takes it, through the window's own loop.
        stop_sent = Now();
        ::PostMessageW(start_b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
        ::PostMessageW(start_b, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
        stopped = true;
      }
      ::Sleep(50);
    }
  });
  const LARGE_INTEGER start = Now();
  ::SendMessageW(start_b, BM_CLICK, 0, 0);  // returns when the run has ended
  const LARGE_INTEGER end = Now();
  over = true;
  desktop.join();
  std::printf("%.3f\n", Seconds(start, end));
  std::sort(answers_ms.begin(), answers_ms.end());
  if (!answers_ms.empty()) {
    const std::size_t n = answers_ms.size();
    std::fprintf(stderr, "answers %zu median %.1f ms p99 %.1f ms max %.1f ms\n", n,
                 answers_ms[n / 2], answers_ms[std::min(n - 1, n * 99 / 100)], answers_ms.back());
  }
  if (stop_sent.QuadPart != 0) {
    std::fprintf(stderr, "ended %.3f s after Stop\n", Seconds(stop_sent, end));
  }
  ::LocalFree(argv);
  return 0;
}
