// A long run through the real window: its thread goes on handling its messages all through
// it, input still goes nowhere, and the taskbar button shows how far the run is.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "cleaning/utf16_win32.h"
#include "ui/tests/slow_disk.h"
#include "ui/win32/tests/window_fixture.h"

namespace varnholt::win32::testing {
namespace {

// Every call, in order: a state set, or a value.
class RecordingTaskbar final : public TaskbarProgress {
 public:
  struct Call {
    std::optional<TBPFLAG> state;
    ULONGLONG done = 0, total = 0;
  };
  void SetState(HWND window, TBPFLAG state) override {
    EXPECT_EQ(window, expected_window);
    calls.push_back({state});
  }
  void SetValue(HWND window, ULONGLONG done, ULONGLONG total) override {
    EXPECT_EQ(window, expected_window);
    calls.push_back({std::nullopt, done, total});
  }
  HWND expected_window = nullptr;
  std::vector<Call> calls;
};

// What the thread timer saw during the run.
struct Turns {
  std::chrono::steady_clock::time_point last{};
  long long longest_ms = 0;
  int count = 0;
  HWND window = nullptr;
  HWND field = nullptr;
  HWND info = nullptr;
  Tmain* form = nullptr;
};
Turns g_turns;

void CALLBACK Turned(HWND, UINT, UINT_PTR, DWORD) {
  if (!g_turns.form->running()) return;
  const auto now = std::chrono::steady_clock::now();
  if (g_turns.count++ > 0) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - g_turns.last);
    g_turns.longest_ms = std::max<long long>(g_turns.longest_ms, gap.count());
  }
  g_turns.last = now;
  if (g_turns.count % 10 == 0) {
    // As a user pressing keys and clicking the log would: dropped.
    ::PostMessageW(g_turns.field, WM_CHAR, L'x', 0);
    ::PostMessageW(g_turns.info, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ::PostMessageW(g_turns.info, WM_LBUTTONUP, 0, 0);
  }
}

TEST(WindowRunTest, LongRunKeepsTheWindowTurningAndShowsItsProgress) {
  varnholt::testing::MemoryFileSystem fs;
  varnholt::testing::PutSlowSave(fs, "sphereworld.scp");
  RecordingTaskbar taskbar;
  MainWindow::Options options;
  options.taskbar = &taskbar;
  MainWindow view(std::move(options));
  Tmain form(view, fs);
  ASSERT_TRUE(view.Create(form));
  view.Show(SW_SHOWNORMAL);
  taskbar.expected_window = view.hwnd();
  view.SetFileNameText("sphereworld.scp");

  g_turns = {};
  g_turns.window = view.hwnd();
  g_turns.field = view.Control(ControlId::kFileName);
  g_turns.info = view.Control(ControlId::kInfo);
  g_turns.form = &form;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, Turned);
  ::SendMessageW(view.Control(ControlId::kStartB), BM_CLICK, 0, 0);
  ::KillTimer(nullptr, timer);

  EXPECT_GE(g_turns.count, 10);
  EXPECT_LE(g_turns.longest_ms, varnholt::testing::kMaxTurnGapMs);
  EXPECT_EQ(Utf16ToUtf8(WindowText(view.Control(ControlId::kFileName))), "sphereworld.scp");
  EXPECT_TRUE(::IsWindow(view.hwnd()));
  std::string log;
  for (const std::string& line : varnholt::testing::SlowSaveLog()) {
    log += (log.empty() ? "" : "\r\n") + line;
  }
  EXPECT_EQ(Utf16ToUtf8(WindowText(view.Control(ControlId::kInfo))), log);

  // Shown from the start of the reading, rising to the whole, then taken away.
  const std::vector<RecordingTaskbar::Call>& calls = taskbar.calls;
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front().state, TBPF_NORMAL);
  const ULONGLONG total = calls[1].total;
  EXPECT_GT(total, 900000u);  // the whole save
  EXPECT_EQ(calls[1].done, 0u);
  for (std::size_t i = 2; i + 1 < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].state.has_value());
    EXPECT_EQ(calls[i].total, total);
    EXPECT_GE(calls[i].done, calls[i - 1].done);
  }
  EXPECT_EQ(calls[calls.size() - 2].done, total);
  EXPECT_EQ(calls.back().state, TBPF_NOPROGRESS);
}

// Half a second into a long run (past the double-click time of the click that started it),
// a click on "Стоп", or the close box.
struct StopAsk {
  std::chrono::steady_clock::time_point started{};
  HWND window = nullptr, start = nullptr;
  Tmain* form = nullptr;
  bool close_box = false, asked = false;
};
StopAsk g_stop;

void CALLBACK AskToStop(HWND, UINT, UINT_PTR, DWORD) {
  if (g_stop.asked || !g_stop.form->running()) return;
  const auto since = std::chrono::steady_clock::now() - g_stop.started;
  if (since < std::chrono::milliseconds(::GetDoubleClickTime() + 100)) return;
  g_stop.asked = true;
  EXPECT_EQ(WindowText(g_stop.start), L"Стоп");
  if (g_stop.close_box) {
    ::PostMessageW(g_stop.window, WM_CLOSE, 0, 0);  // where the close box's click ends
  } else {
    ::PostMessageW(g_stop.start, BM_CLICK, 0, 0);
  }
}

// The run stops at its next block: the save and the previous backup as they were, the
// window idle again, or closed once the run has ended.
TEST(WindowRunTest, StopAndTheCloseBoxStopALongRun) {
  for (const bool close_box : {false, true}) {
    SCOPED_TRACE(close_box ? "the close box" : "Стоп");
    varnholt::testing::MemoryFileSystem fs;
    const varnholt::testing::FileMap before =
        varnholt::testing::PutStoppableSave(fs, "sphereworld.scp", "sphereworld.bak");
    MainWindow view;
    Tmain form(view, fs);
    ASSERT_TRUE(view.Create(form));
    view.Show(SW_SHOWNORMAL);
    view.SetFileNameText("sphereworld.scp");
    const HWND window = view.hwnd();
    const HWND info = view.Control(ControlId::kInfo);
    g_stop = {std::chrono::steady_clock::now(), window, view.Control(ControlId::kStartB), &form,
              close_box};
    const UINT_PTR timer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, AskToStop);
    ::SendMessageW(view.Control(ControlId::kStartB), BM_CLICK, 0, 0);
    ::KillTimer(nullptr, timer);

    EXPECT_TRUE(g_stop.asked);
    EXPECT_FALSE(form.running());
    fs.hook = nullptr;
    EXPECT_TRUE(fs.Files() == before);
    EXPECT_EQ(::IsWindow(window) != FALSE, !close_box);
    if (!close_box) {
      const std::string log = Utf16ToUtf8(WindowText(info));
      std::string end;
      for (const std::string& line :
           varnholt::testing::StoppedLogEnd("sphereworld.scp", "sphereworld.bak")) {
        end += "\r\n" + line;
      }
      EXPECT_EQ(log.substr(log.size() - std::min(log.size(), end.size())), end) << log;
    }
  }
}

// Without the event that Wake sets, as on a system short of handles, a run still ends with
// its operations done at the turns, and the wait sleeps between its turns: it asks its done
// about once a turn, where a wait that failed at once each time would ask without end.
TEST(WindowRunTest, WithoutAWakeEventTheWaitStillEndsAndNeverSpins) {
  varnholt::testing::MemoryFileSystem fs;
  fs.Put("sphereworld.scp", "[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=01\r\n\r\n[EOF]\r\n");
  MainWindow::Options options;
  options.make_wake_event = [] { return HANDLE{nullptr}; };
  MainWindow view(std::move(options));
  Tmain form(view, fs);
  ASSERT_TRUE(view.Create(form));
  view.Show(SW_SHOWNORMAL);
  view.SetFileNameText("sphereworld.scp");
  ::SendMessageW(view.Control(ControlId::kStartB), BM_CLICK, 0, 0);
  EXPECT_EQ(Utf16ToUtf8(WindowText(view.Control(ControlId::kInfo))),
            "Удалён старый sphereworld.bak\r\nСоздан sphereworld.bak\r\nПроверка... Ждите..."
            "\r\nНайден spawn в строка [1]: удалён.\r\nВыполнено.\r\nВсего битых: 1");

  std::atomic<bool> over{false};
  int asked = 0;
  std::thread waker([&] {
    ::Sleep(300);
    over = true;
    view.Wake();
  });
  view.PumpUntil([&] {
    ++asked;
    return over.load();
  });
  waker.join();
  EXPECT_LE(asked, 200);  // some thirty turns, and the messages of a window that just opened
}

}  // namespace
}  // namespace varnholt::win32::testing
