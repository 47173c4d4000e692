// The window driven by input as the system delivers it: SendInput's mouse and keys go through
// the system's input queue to the window under the mouse or with the focus, and through the
// window's own message loop, as a user's would. These tests run one at a time: the input goes
// to whatever window of the desktop is in front.
#include <chrono>
#include <functional>
#include <string>

#include "ui/tests/slow_disk.h"
#include "ui/win32/tests/window_fixture.h"

namespace varnholt::win32::testing {
namespace {

void Send(INPUT* inputs, UINT n) { ASSERT_EQ(::SendInput(n, inputs, sizeof(INPUT)), n); }

// A click of the left button at a point of the screen, the mouse moved there first.
void ClickAt(POINT at) {
  INPUT in[3] = {};
  for (INPUT& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dx = ::MulDiv(at.x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
  in[0].mi.dy = ::MulDiv(at.y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  Send(in, 3);
}

void ClickOn(HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// A drag with the left button from one point of the screen to another.
void DragAt(POINT from, POINT to) {
  INPUT in[4] = {};
  for (INPUT& i : in) i.type = INPUT_MOUSE;
  const POINT points[] = {from, to};
  for (int k = 0; k < 2; ++k) {
    INPUT& move = in[k * 2];
    move.mi.dx = ::MulDiv(points[k].x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
    move.mi.dy = ::MulDiv(points[k].y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  }
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[3].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  Send(in, 4);
}

// A key pressed and let go, with Ctrl held when asked.
void Press(WORD key, bool ctrl = false) {
  INPUT in[4] = {};
  UINT n = 0;
  auto add = [&](WORD vk, DWORD flags) {
    in[n].type = INPUT_KEYBOARD;
    in[n].ki.wVk = vk;
    in[n++].ki.dwFlags = flags;
  };
  if (ctrl) add(VK_CONTROL, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (ctrl) add(VK_CONTROL, KEYEVENTF_KEYUP);
  Send(in, n);
}

// The middle of the window's close box, found as the system finds it.
POINT CloseBoxOf(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  for (LONG y = r.top; y < r.top + 60; ++y) {
    for (LONG x = r.right - 1; x > r.right - 80; --x) {
      if (::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) continue;
      LONG left = x;
      while (::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y)) == HTCLOSE) --left;
      return {(left + x) / 2, y + 3};
    }
  }
  ADD_FAILURE() << "no close box";
  return {};
}

// The program's own loop for a while, with the dialog keyboard interface.
void PumpFor(HWND dialog, DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  while (::GetTickCount64() < end) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (dialog != nullptr && ::IsDialogMessageW(dialog, &msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(5);
  }
}

constexpr DWORD kSettleMs = 150;  // for input sent to reach its window

// The keys reach a control from the start, and again once the window comes back to the
// front: the focus starts on the first control of the tab order and is given back on
// activation to the control that had it.
TEST_F(WindowTest, KeysReachTheFocusAtStartAndWhenTheWindowComesBack) {
  int asked = 0;
  dialog_ = [&](OPENFILENAMEW*) {
    ++asked;
    return FALSE;
  };
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(::GetFocus(), C(ControlId::kBrowseB));
  Press(VK_SPACE);
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(asked, 1) << "Space at start pressed no button";
  Press(VK_TAB);
  PumpFor(Window(), kSettleMs);
  ASSERT_EQ(::GetFocus(), C(ControlId::kFileName));

  // Away to another window by a click on it, and back by a click on the window's own credit
  // line, where no control takes the focus.
  const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                       0, 120, 120, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  ClickOn(other);
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(::GetActiveWindow(), other);
  ClickOn(C(ControlId::kLabel2));
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(::GetActiveWindow(), Window());
  EXPECT_EQ(::GetFocus(), C(ControlId::kFileName));
  Press('X');
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(Text(ControlId::kFileName), "x");
  ::DestroyWindow(other);
}

// The log selects with the mouse, and Ctrl+C and Ctrl+A do what they say, from the keyboard.
TEST_F(WindowTest, TheLogSelectsByMouseAndCopiesByKeys) {
  for (const char* line : {"zero", "one", "two"}) view_->AppendLog(line);
  const HWND info = C(ControlId::kInfo);
  const int row = RowHeightOf(info);
  RECT client{};
  ::GetClientRect(info, &client);
  // From the left of the first line to past the end of the second.
  POINT from{1, row / 2};
  POINT to{client.right - 2, row + row / 2};
  ::ClientToScreen(info, &from);
  ::ClientToScreen(info, &to);
  DragAt(from, to);
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(::GetFocus(), info);
  DWORD start = 99, end = 99;
  ::SendMessageW(info, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 9u);  // "zero\r\none"
  Press('C', true);
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(FromClipboard(), "zero\r\none");
  Press('A', true);
  Press('C', true);
  PumpFor(Window(), kSettleMs);
  EXPECT_EQ(FromClipboard(), "zero\r\none\r\ntwo");
}

// How the user asks a run to stop.
enum class Stop { kClick, kSpace, kCloseBox };

// What the thread timer does during the run, step by step, and what it saw.
struct Script {
  Stop stop = Stop::kClick;
  MainWindow* view = nullptr;
  Tmain* form = nullptr;
  std::chrono::steady_clock::time_point started{};
  int step = 0;
  int asked = 0;  // the file dialog, which a click on BrowseB would open
  std::string caption;
  bool window_was_there = false;
};
Script g_script;

void CALLBACK RunScript(HWND, UINT, UINT_PTR, DWORD) {
  Script& s = g_script;
  if (!s.form->running()) return;
  const auto since = std::chrono::steady_clock::now() - s.started;
  // Past the double-click time of the click that started the run, which Стоп would be.
  const auto ready = std::chrono::milliseconds(::GetDoubleClickTime() + 100);
  if (s.step == 0) {
    // Input that a run must drop: a click on BrowseB, on QuitB, on the log, and keys.
    s.step = 1;
    ClickOn(s.view->Control(ControlId::kBrowseB));
    ClickOn(s.view->Control(ControlId::kQuitB));
    ClickOn(s.view->Control(ControlId::kInfo));
    Press(VK_TAB);
    Press(VK_RETURN);
  } else if (s.step == 1 && since >= ready) {
    s.step = 2;
    s.caption = Utf16ToUtf8(WindowText(s.view->Control(ControlId::kStartB)));
    s.window_was_there = ::IsWindow(s.view->hwnd()) != FALSE;
    switch (s.stop) {
      case Stop::kClick:
        ClickOn(s.view->Control(ControlId::kStartB));
        break;
      case Stop::kSpace:
        Press(VK_SPACE);  // StartB has the focus since the click that started the run
        break;
      case Stop::kCloseBox:
        ClickAt(CloseBoxOf(s.view->hwnd()));
        break;
    }
  }
}

// A long run started by a click on StartB, input of every other kind made during it, then
// Стоп asked by the mouse, by Space or by the close box: the other input did nothing, the
// run stopped with the save and the previous backup as they were, and the close box closed
// the window once the run had ended.
TEST(WindowInputTest, StopAndTheCloseBoxTakeRealInputAndNothingElseDoes) {
  struct Row {
    const char* how;
    Stop stop;
  };
  for (const Row row : {Row{"a click on Стоп", Stop::kClick},
                        {"Space", Stop::kSpace},
                        {"the close box", Stop::kCloseBox}}) {
    SCOPED_TRACE(row.how);
    varnholt::testing::MemoryFileSystem fs;
    const varnholt::testing::FileMap before =
        varnholt::testing::PutStoppableSave(fs, "sphereworld.scp", "sphereworld.bak");
    g_script = {};
    MainWindow::Options options;
    options.open_file_name = [](OPENFILENAMEW*) {
      ++g_script.asked;
      return FALSE;
    };
    MainWindow view(std::move(options));
    Tmain form(view, fs);
    ASSERT_TRUE(view.Create(form));
    view.Show(SW_SHOWNORMAL);
    ::SetForegroundWindow(view.hwnd());
    view.SetFileNameText("sphereworld.scp");
    const HWND window = view.hwnd();
    PumpFor(window, kSettleMs);
    g_script.stop = row.stop;
    g_script.view = &view;
    g_script.form = &form;

    const UINT_PTR timer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, RunScript);
    g_script.started = std::chrono::steady_clock::now();
    ClickOn(view.Control(ControlId::kStartB));
    // The click starts the run inside its own dispatch, which returns once the run has ended.
    const ULONGLONG give_up = ::GetTickCount64() + 15000;
    while ((g_script.step < 2 || form.running()) && ::GetTickCount64() < give_up) {
      PumpFor(::IsWindow(window) ? window : nullptr, 20);
    }
    ::KillTimer(nullptr, timer);
    PumpFor(nullptr, kSettleMs);

    EXPECT_EQ(g_script.step, 2);
    EXPECT_EQ(g_script.caption, "Стоп");
    EXPECT_TRUE(g_script.window_was_there) << "QuitB's click closed the window during the run";
    EXPECT_EQ(g_script.asked, 0) << "BrowseB's click opened the file dialog during the run";
    EXPECT_FALSE(form.running());
    fs.hook = nullptr;
    const varnholt::testing::FileMap after = fs.Files();
    EXPECT_TRUE(after == before);
    ASSERT_EQ(after.count("sphereworld.bak"), 1u);
    EXPECT_EQ(after.at("sphereworld.bak"), "the backup of the run before");
    EXPECT_EQ(::IsWindow(window) != FALSE, row.stop != Stop::kCloseBox);
    if (row.stop != Stop::kCloseBox) {
      const std::string log = Utf16ToUtf8(WindowText(view.Control(ControlId::kInfo)));
      const std::string end =
          "\r\n" + varnholt::testing::StoppedLogEnd("sphereworld.scp", "sphereworld.bak")[0];
      EXPECT_NE(log.find(end), std::string::npos) << log;
      EXPECT_EQ(Utf16ToUtf8(WindowText(view.Control(ControlId::kFileName))), "sphereworld.scp");
    }
  }
}

// A double click on Начать, as SendInput makes it: the first click starts the run, the
// second lands on Стоп in the run's own loop, well within the double-click time, and stops
// nothing. The run goes on to its end.
HWND g_double_click_target = nullptr;
bool g_second_click_sent = false;

void CALLBACK SecondClick(HWND, UINT, UINT_PTR timer, DWORD) {
  if (g_second_click_sent) return;
  g_second_click_sent = true;
  ::KillTimer(nullptr, timer);
  ClickOn(g_double_click_target);
}

TEST(WindowInputTest, TheSecondClickOfADoubleClickOnStartStopsNothing) {
  varnholt::testing::MemoryFileSystem fs;
  const varnholt::testing::FileMap before =
      varnholt::testing::PutStoppableSave(fs, "sphereworld.scp", "sphereworld.bak");
  MainWindow view;
  Tmain form(view, fs);
  ASSERT_TRUE(view.Create(form));
  view.Show(SW_SHOWNORMAL);
  ::SetForegroundWindow(view.hwnd());
  view.SetFileNameText("sphereworld.scp");
  PumpFor(view.hwnd(), kSettleMs);
  g_double_click_target = view.Control(ControlId::kStartB);
  g_second_click_sent = false;
  ::SetTimer(nullptr, 0, 60, SecondClick);
  ClickOn(view.Control(ControlId::kStartB));
  const ULONGLONG give_up = ::GetTickCount64() + 15000;
  while ((!g_second_click_sent || form.running()) && ::GetTickCount64() < give_up) {
    PumpFor(view.hwnd(), 20);
  }
  PumpFor(view.hwnd(), kSettleMs);
  EXPECT_TRUE(g_second_click_sent);
  EXPECT_FALSE(form.running());
  fs.hook = nullptr;
  EXPECT_EQ(fs.Files().at("sphereworld.bak"), before.at("sphereworld.scp"));
  const std::string log = Utf16ToUtf8(WindowText(view.Control(ControlId::kInfo)));
  std::string whole;
  for (const std::string& line : varnholt::testing::SlowSaveLog()) {
    whole += (whole.empty() ? "" : "\r\n") + line;
  }
  EXPECT_EQ(log, whole);
}

}  // namespace
}  // namespace varnholt::win32::testing
