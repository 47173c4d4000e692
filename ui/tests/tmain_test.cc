// Tmain's rules through a view that only records: the start rule, the window's arguments,
// the file dialog, a run's operations carried to the window's thread in their order, the
// error box, StartB during a run, the progress display, and the check that the window's
// operations run on the window's thread. The views' own tests cover what each toolkit does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/log_name.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/no_threads.h"
#include "cleaning/texts.h"
#include "ui/unit1.h"

namespace varnholt {
namespace {

using Calls = std::vector<std::string>;

// Records every call in order, texts as UTF-8, and which came from another thread than
// the one that made it. PumpUntil waits on a condition variable that Wake signals.
class RecordingView final : public MainView {
 public:
  void Attach(Tmain& form) { form_ = &form; }

  std::string FileNameText() override { return file_name; }
  void SetFileNameText(const std::string& path) override {
    if (path == file_name) return;
    file_name = path;
    if (form_ != nullptr) form_->FileNameChange();
  }
  void SetFileNameEnabled(bool on) override { Record(std::string("FileName ") + OnOff(on)); }
  void SetBrowseEnabled(bool on) override { Record(std::string("BrowseB ") + OnOff(on)); }
  void SetStartEnabled(bool on) override {
    start_enabled = on;
    Record(std::string("StartB ") + OnOff(on));
  }
  void SetStartCaption(std::string_view caption) override {
    Record("StartB reads " + Cp1251ToUtf8(caption));
  }
  void ClearLog() override { Record("clear"); }
  void AppendLog(std::string_view line) override { Record("log " + LogLineToUtf8(line)); }
  void ShowErrorBox(std::string_view caption, std::string_view text) override {
    Record("box " + Cp1251ToUtf8(caption) + ": " + Cp1251ToUtf8(text));
    if (while_box) while_box();
  }
  std::optional<std::string> AskOpenFileName(const std::string& initial) override {
    Record("ask " + initial);
    return next_file;
  }
  void SetBusy(bool busy) override { Record(busy ? "busy" : "idle"); }
  int DoubleClickMs() override { return double_click_ms; }
  void CloseWindow() override { Record("close"); }

  void PumpUntil(const std::function<bool()>& done) override {
    Record("pump");
    const std::function<bool()>* outer = std::exchange(done_, &done);
    while (!done()) {
      if (each_turn) each_turn();
      std::unique_lock<std::mutex> lock(mutex_);
      woken_.wait_for(lock, std::chrono::milliseconds(kTurnMs), [this] { return wake_; });
      wake_ = false;
    }
    done_ = outer;
  }
  void Wake() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      wake_ = true;
    }
    woken_.notify_one();
  }

  // Reports in between come as time passes: the order of calls leaves them out.
  void ShowProgress(std::uint64_t done, std::uint64_t total) override {
    const std::string call = "progress " + std::to_string(done) + "/" + std::to_string(total);
    if (progress.empty() || done == total) {
      Record(call);
    } else {
      NoteThread(call);
    }
    progress.emplace_back(done, total);
  }
  void HideProgress() override { Record("progress hidden"); }

  // What a modal box's own loop may do: ask the waiting PumpUntil's done again.
  bool AskAgain() const { return done_ != nullptr && (*done_)(); }

  std::string file_name;
  bool start_enabled = false;
  int double_click_ms = 0;
  std::optional<std::string> next_file;  // the dialog's answer; nothing means Cancel
  std::function<void()> while_box;       // what happens while the box is up
  std::function<void()> each_turn;       // what happens in every turn of PumpUntil
  Calls calls;
  Calls off_thread;  // calls that came from another thread
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

 private:
  static const char* OnOff(bool on) { return on ? "on" : "off"; }
  void NoteThread(const std::string& call) {
    if (std::this_thread::get_id() != thread_) off_thread.push_back(call);
  }
  void Record(std::string call) {
    NoteThread(call);
    calls.push_back(std::move(call));
  }

  const std::thread::id thread_ = std::this_thread::get_id();
  Tmain* form_ = nullptr;
  const std::function<bool()>* done_ = nullptr;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

// A window on a save in memory; the calls its making caused are forgotten.
struct Window {
  explicit Window(const std::string& path = "") {
    view.Attach(form);
    view.SetFileNameText(path);
    view.calls.clear();
  }
  testing::MemoryFileSystem fs;
  RecordingView view;
  Tmain form{view, fs};
};

const std::string kSpawn = "[WORLDITEM I_WORLDGEM_BIT]\r\n";
// A broken spawn section at line 4, between a kept one and an item.
const std::string kSave = kSpawn + "MORE1=c_man\r\n\r\n" + kSpawn + "SERIAL=02\r\n\r\n" +
                          "[WORLDITEM i_sword]\r\nP=1,2\r\n\r\n[EOF]\r\n";

TEST(TmainTest, StartBFollowsTheRuleHoweverThePathCame) {
  struct Row {
    const char* path;
    bool enabled;
  };
  const Row rows[] = {
      {"/srv/world/sphereworld.scp", true},
      {"sphereworld.scp", true},
      {"/srv/мир/сохранение.scp", true},
      {"/srv/world/sphereworld.SCP", false},
      {"/srv/world.v2/sphereworld.scp", false},
      {"/srv/world/sphere.world.scp", false},
      {"/srv/world/sphereworld.scpx", false},
      {"/srv/world/sphereworld", false},
      {"", false},
      {" ", false},
  };
  for (const Row& row : rows) {
    for (const char* how : {"typed", "opened with", "browsed"}) {
      SCOPED_TRACE(std::string(how) + " \"" + row.path + "\"");
      Window w("/before/sphereworld.scp");
      if (std::string_view(how) == "typed") {
        w.view.SetFileNameText(row.path);
      } else if (std::string_view(how) == "opened with") {
        // A file manager that opens several files starts the program once for each.
        w.form.OpenArguments({row.path, "/srv/other/sphereworld.scp"});
      } else {
        w.view.next_file = row.path;
        w.form.BrowseBClick();
      }
      EXPECT_EQ(w.view.file_name, row.path);
      EXPECT_EQ(w.view.start_enabled, row.enabled);
      for (const std::string& call : w.view.calls) EXPECT_NE(call, "busy");  // nothing ran
    }
  }
}

// The dialog opens on the last path chosen in it, not on a typed one; Cancel changes
// nothing.
TEST(TmainTest, BrowseBReopensOnTheLastChoice) {
  Window w;
  w.view.next_file = "/srv/мир/sphereworld.scp";
  w.form.BrowseBClick();
  w.view.SetFileNameText("/srv/typed.scp");
  w.view.next_file.reset();
  w.form.BrowseBClick();
  EXPECT_EQ(w.view.file_name, "/srv/typed.scp");
  w.form.QuitBClick();
  EXPECT_EQ(w.view.calls,
            (Calls{"ask ", "StartB on", "StartB on", "ask /srv/мир/sphereworld.scp", "close"}));
}

TEST(TmainTest, LockAndUnlockLeaveStartBToTheRule) {
  for (const char* path : {"/srv/a.scp", "/srv/a.txt"}) {
    SCOPED_TRACE(path);
    Window w(path);
    const bool enabled = w.view.start_enabled;
    w.form.Lock();
    w.form.Unlock();
    EXPECT_EQ(w.view.start_enabled, enabled);
    EXPECT_EQ(w.view.calls, (Calls{"FileName off", "BrowseB off", "StartB reads Стоп",
                                   "FileName on", "BrowseB on", "StartB reads Начать"}));
  }
}

// One rule for both views: a dropped file names the save, as typing it would, except while
// FileName is locked.
TEST(TmainTest, ADroppedFileNamesTheSaveUnlessARunHasTheWindow) {
  Window w("/srv/a.txt");
  ASSERT_TRUE(w.form.AcceptsDrop());
  w.form.FileDropped("/srv/dropped.scp");
  EXPECT_EQ(w.view.file_name, "/srv/dropped.scp");
  EXPECT_TRUE(w.view.start_enabled);  // the start rule saw it, as for a typed path
  w.form.Lock();
  EXPECT_FALSE(w.form.AcceptsDrop());
  w.form.FileDropped("/srv/other.scp");
  EXPECT_EQ(w.view.file_name, "/srv/dropped.scp");
  w.form.Unlock();
  EXPECT_TRUE(w.form.AcceptsDrop());
}

// Every operation of the run reaches the view on the window's thread, in the run's order,
// while the window's thread waits in PumpUntil.
TEST(TmainTest, RunFromStartBCarriesEveryOperationToTheWindowThread) {
  Window w("sphereworld.scp");
  w.fs.Put("sphereworld.scp", kSave);
  w.fs.Put("sphereworld.bak", "the backup of an earlier run");
  bool running_meanwhile = false;
  w.view.each_turn = [&] { running_meanwhile = w.form.running(); };
  w.form.StartBClick();

  const std::string total = std::to_string(kSave.size());
  EXPECT_EQ(w.view.calls,
            (Calls{"busy", "pump", "FileName off", "BrowseB off", "StartB reads Стоп", "clear",
                   "log Удалён старый sphereworld.bak", "log Создан sphereworld.bak",
                   "log Проверка... Ждите...", "progress 0/" + total,
                   "log Найден spawn в строка [4]: удалён.", "progress " + total + "/" + total,
                   "FileName on", "BrowseB on", "StartB reads Начать", "log Выполнено.",
                   "log Всего битых: 1", "progress hidden", "idle"}));
  EXPECT_EQ(w.view.off_thread, Calls{});
  EXPECT_TRUE(running_meanwhile);
  EXPECT_FALSE(w.form.running());
  EXPECT_EQ(w.fs.Get("sphereworld.bak"), kSave);
}

// A process at its limit of threads (a desktop session's, or a container's) cannot give the
// run a thread of its own: the run goes on the window's thread, and cleans the save all the
// same, every operation in its order. A forked child, whose threads are taken away.
// The child's part: 0 when the run went as it should, 3 when threads could not be taken away.
int RunWithNoThread() {
  if (!testing::TakeAwayThreads()) return 3;
  Window w("sphereworld.scp");
  w.fs.Put("sphereworld.scp", kSave);
  w.form.StartBClick();
  const Calls want = {"busy",
                      "FileName off",
                      "BrowseB off",
                      "StartB reads Стоп",
                      "clear",
                      "log Удалён старый sphereworld.bak",
                      "log Создан sphereworld.bak",
                      "log Проверка... Ждите...",
                      "log Найден spawn в строка [4]: удалён.",
                      "FileName on",
                      "BrowseB on",
                      "StartB reads Начать",
                      "log Выполнено.",
                      "log Всего битых: 1",
                      "progress hidden",
                      "idle"};
  for (const std::string& call : w.view.calls) std::fprintf(stderr, "%s\n", call.c_str());
  return w.view.calls == want && w.view.off_thread.empty() && !w.form.running() &&
                 w.fs.Get("sphereworld.bak") == kSave
             ? 0
             : 1;
}

TEST(TmainDeathTest, ARunWithNoThreadToBeHadRunsOnTheWindowsThread) {
  if (!testing::CanTakeAwayThreads()) GTEST_SKIP() << "threads can be taken away only as root";
  EXPECT_EXIT(std::_Exit(RunWithNoThread()), ::testing::ExitedWithCode(0), "");
}

// A save that cannot be opened: the box takes input although the run holds the window, and
// the run is not over until the box has gone. The box's own loop asking again does nothing.
TEST(TmainTest, RefusedRunShowsTheErrorBoxAndTouchesNothing) {
  Window w("sphereworld.scp");
  bool running_under_box = false;
  bool done_under_box = true;
  w.view.while_box = [&] {
    running_under_box = w.form.running();
    done_under_box = w.view.AskAgain();
  };
  w.form.StartBClick();

  EXPECT_EQ(w.view.calls,
            (Calls{"busy", "pump", "FileName off", "BrowseB off", "StartB reads Стоп", "idle",
                   "box Ошибка: Файл не найден, или нет доступа.", "busy", "FileName on",
                   "BrowseB on", "StartB reads Начать", "progress hidden", "idle"}));
  EXPECT_EQ(w.view.off_thread, Calls{});
  EXPECT_TRUE(running_under_box);
  EXPECT_FALSE(done_under_box);
  EXPECT_TRUE(w.fs.Files().empty());
}

// A save read in many blocks, so that a stop finds the run still reading it.
std::string LongSave() {
  std::string save;
  for (int i = 0; i < 2000; ++i) save += kSave;
  return save;
}

// StartB reads "Стоп" during a run, and a click on it (or on the close box) stops the run
// at its next block: it ends as a failed run ends, the save and the previous backup as they
// were, and the window idle again (closed, after the close box).
TEST(TmainTest, StopAndTheCloseBoxStopARun) {
  for (const bool close_box : {false, true}) {
    SCOPED_TRACE(close_box ? "the close box" : "Стоп");
    Window w("sphereworld.scp");
    w.fs.Put("sphereworld.scp", LongSave());
    w.fs.Put("sphereworld.bak", "the previous backup");
    w.fs.set_max_read(4096);
    const testing::FileMap before = w.fs.Files();
    bool answered = true;
    w.view.each_turn = [&] {
      if (close_box) {
        answered = w.form.FormCloseQuery();
      } else {
        w.form.StartBClick();
      }
    };
    w.form.StartBClick();
    EXPECT_NE(answered, close_box);  // the close box waits for the run
    EXPECT_EQ(w.fs.Files(), before);
    const Calls& calls = w.view.calls;
    const auto stopped =
        std::find(calls.begin(), calls.end(), "log Остановлено по запросу пользователя.");
    ASSERT_GE(calls.end() - stopped, 3);
    EXPECT_EQ(stopped[1], "log Файл sphereworld.scp не изменён.");
    EXPECT_EQ(stopped[2], "log Прежний файл sphereworld.bak возвращён на место.");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "busy"), 1);
    EXPECT_EQ(calls.back(), close_box ? "close" : "idle");
    EXPECT_FALSE(w.form.running());
    EXPECT_TRUE(w.form.FormCloseQuery());
  }
}

// The second click of a double click is the first one again: on a save cleaned before it
// comes, it starts no second run (which would back the cleaned save up over the original);
// during a run, it stops nothing. A click after the double-click time starts a run.
TEST(TmainTest, TheSecondClickOfADoubleClickDoesNothing) {
  Window w("sphereworld.scp");
  w.fs.Put("sphereworld.scp", kSave);
  w.view.double_click_ms = 60'000;
  w.view.each_turn = [&] { w.form.StartBClick(); };
  w.form.StartBClick();
  w.form.StartBClick();
  const Calls& calls = w.view.calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "busy"), 1);
  EXPECT_EQ(calls.end()[-3], "log Всего битых: 1");
  EXPECT_EQ(w.fs.Get("sphereworld.bak"), kSave);
  w.view.double_click_ms = 0;
  w.view.each_turn = nullptr;
  w.form.StartBClick();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "busy"), 2);
}

// Shown from the start of the reading, rising to the whole, then taken away; an empty
// save shows as whole at once.
TEST(TmainTest, ProgressRisesToTheWholeThenGoes) {
  for (const std::size_t sections : {std::size_t{0}, std::size_t{3000}}) {
    SCOPED_TRACE(sections);
    Window w("sphereworld.scp");
    std::string save;
    for (std::size_t i = 0; i < sections; ++i) save += "[WORLDITEM i_gold]\r\nAMOUNT=1\r\n\r\n";
    w.fs.Put("sphereworld.scp", save);
    // Some ten reads that take their time, so that reports come in between.
    w.fs.set_max_read(8 << 10);
    w.fs.hook = [](testing::Op op, const std::string&) {
      if (op == testing::Op::kRead) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      return Status{};
    };
    w.form.StartBClick();

    const auto& progress = w.view.progress;
    ASSERT_FALSE(progress.empty());
    const std::uint64_t total = save.empty() ? 1 : save.size();
    EXPECT_EQ(progress.front().first, save.empty() ? 1u : 0u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].second, total);
      if (i > 0) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
      }
    }
    EXPECT_EQ(progress.back().first, total);
    if (!save.empty()) {
      EXPECT_GE(progress.size(), 3u);
    }
    EXPECT_EQ(w.view.calls.end()[-2], "progress hidden");
    EXPECT_EQ(w.view.off_thread, Calls{});
  }
}

// A window operation from another thread, which only the run's relay may call from there,
// stops a debug build and names the operation.
TEST(TmainDeathTest, WindowOperationsOffTheWindowThreadStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    std::function<void(Tmain&)> call;
  };
  const Row rows[] = {
      {"Lock", [](Tmain& f) { f.Lock(); }},
      {"Unlock", [](Tmain& f) { f.Unlock(); }},
      {"ClearLog", [](Tmain& f) { f.ClearLog(); }},
      {"AppendLog", [](Tmain& f) { f.AppendLog("line"); }},
      {"ErrorBox", [](Tmain& f) { f.ErrorBox(texts::kErrorCaption, texts::kCannotOpen); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Window w;
    EXPECT_DEATH(std::thread([&] { row.call(w.form); }).join(),
                 std::string("Tmain::") + row.name + " called on another thread");
  }
}

}  // namespace
}  // namespace varnholt
