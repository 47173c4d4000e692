// Opens the program's window on a small sample save, runs the cleaning from StartB, prints
// the window's rectangle on the screen and keeps the window up for a few seconds: what
// make-screenshot.sh photographs for the README.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cleaning/utf16_win32.h"
#include "ui/unit1.h"
#include "ui/win32/main_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"Varnholt demo";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring save = folder + L"\\sphereworld.scp";
  ::DeleteFileW((folder + L"\\sphereworld.bak").c_str());
  {
    const std::string h = "[WORLDITEM I_WORLDGEM_BIT]\r\n";
    std::ofstream out(std::filesystem::path(save), std::ios::binary);
    out << "[WORLDSCRIPT]\r\nVERSION=1\r\n\r\n"
        << h << "SERIAL=040001\r\nMORE1=i_gold\r\n\r\n"
        << h << "SERIAL=040002\r\n\r\n[WORLDCHAR c_man]\r\nNAME=Varn\r\n\r\n"
        << h << "SERIAL=040003\r\nP=1,2,0\r\n\r\n[EOF]\r\n";
  }

  varnholt::win32::MainWindow view;
  varnholt::Tmain form(view);
  if (!view.Create(form)) return 1;
  view.Show(SW_SHOWNORMAL);
  view.SetFileNameText(varnholt::Utf16ToUtf8(save));
  ::SendMessageW(view.Control(varnholt::layout::ControlId::kStartB), BM_CLICK, 0, 0);
  ::SetFocus(view.Control(varnholt::layout::ControlId::kStartB));

  RECT r{};
  ::GetWindowRect(view.hwnd(), &r);
  std::printf("%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
  std::fflush(stdout);

  ::SetTimer(view.hwnd(), 1, 6000, nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_TIMER) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
