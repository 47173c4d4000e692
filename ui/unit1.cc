#include "ui/unit1.h"

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "cleaning/helpers.h"
#include "cleaning/texts.h"

namespace varnholt {

// The run works on a thread of its own, so that the window goes on painting and answering
// the desktop while a long step (the flush of a big copy, a backup copied on FAT) holds the
// run; every operation the run asks of the window is handed to the window's thread, which
// does it in the view's PumpUntil. Lock, Unlock, ClearLog, ErrorBox and progress wait for
// their turn, one at a time. Log lines, of which a run may write a million in a few
// seconds, would cost a wait each: they queue instead, and the window takes them at every
// turn and before any other operation, so the window sees every operation in the run's
// order.
class Tmain::RunRelay final : public WindowOps, public RunWatcher {
 public:
  explicit RunRelay(Tmain& form) : form_(form) {}

  // On the run's thread.
  void Lock() override {
    Hand([this] { form_.Lock(); });
  }
  void Unlock() override {
    Hand([this] { form_.Unlock(); });
  }
  void ClearLog() override {
    Hand([this] { form_.ClearLog(); });
  }
  void AppendLog(std::string_view line) override {
    pending_.append(line);
    pending_ends_.push_back(pending_.size());
    // The first line after a step goes to the queue at once; the lines of a burst go in
    // batches (and with the next progress report), sparing the queue's lock a million times.
    if (!burst_ || pending_ends_.size() >= kBatch) Queue();
    burst_ = true;
  }
  void ErrorBox(std::string_view caption, std::string_view text) override {
    Hand([&] { form_.ErrorBox(caption, text); });
  }
  void Progress(std::uint64_t done, std::uint64_t total) override {
    // An empty save is read as soon as it is opened.
    if (total == 0) done = total = 1;
    Hand([&] { form_.ShowProgress(done, total); });
  }
  // Стоп, or the close box.
  bool StopRequested() override { return form_.stop_asked_.load(std::memory_order_relaxed); }

  // On the run's thread, once it has ended: queues what is left and says so.
  void Finish() {
    Queue();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    form_.view_.Wake();
  }

  // On the window's thread, as PumpUntil's done: does what the run queued and handed over
  // since the last time, lines first. True once the run has ended and all of it is done.
  bool Serve() {
    // The box an operation opens runs a loop of its own, in which the view may ask again.
    if (serving_) return false;
    serving_ = true;
    const std::function<void()>* op = nullptr;
    bool finished = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      std::swap(queued_, taken_);
      std::swap(queued_ends_, taken_ends_);
      op = handed_;
      finished = finished_;
    }
    std::size_t start = 0;
    for (const std::size_t end : taken_ends_) {
      form_.AppendLog(std::string_view(taken_).substr(start, end - start));
      start = end;
    }
    // Emptied, not freed: the buffers go back and forth between the threads.
    taken_.clear();
    taken_ends_.clear();
    if (op != nullptr) {
      (*op)();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        handed_ = nullptr;
      }
      handed_back_.notify_one();
    }
    serving_ = false;
    return finished;
  }

 private:
  static constexpr std::size_t kBatch = 64;

  // On the run's thread: moves the pending lines to the queue.
  void Queue() {
    burst_ = false;
    if (pending_ends_.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t base = queued_.size();
    queued_.append(pending_);
    for (const std::size_t end : pending_ends_) queued_ends_.push_back(base + end);
    pending_.clear();
    pending_ends_.clear();
  }

  // On the run's thread: has the window's thread do op, after the lines before it, and
  // returns once it has.
  void Hand(const std::function<void()>& op) {
    assert(std::this_thread::get_id() != form_.window_thread_ &&
           "the run's relay called on the window's thread, which would wait for itself");
    Queue();
    std::unique_lock<std::mutex> lock(mutex_);
    handed_ = &op;
    lock.unlock();
    form_.view_.Wake();
    lock.lock();
    handed_back_.wait(lock, [this] { return handed_ == nullptr; });
  }

  Tmain& form_;
  // The run's thread's own: lines not yet queued, back to back, and where each one ends.
  std::string pending_;
  std::vector<std::size_t> pending_ends_;
  bool burst_ = false;  // a line came since the last step that queued
  // Between the threads, under mutex_: the queued lines, the operation handed over (until
  // it is done) and whether the run has ended.
  std::mutex mutex_;
  std::condition_variable handed_back_;
  std::string queued_;
  std::vector<std::size_t> queued_ends_;
  const std::function<void()>* handed_ = nullptr;
  bool finished_ = false;
  // The window thread's own.
  std::string taken_;  // between two swaps
  std::vector<std::size_t> taken_ends_;
  bool serving_ = false;
};

Tmain* main = nullptr;

Tmain::Tmain(MainView& view, FileSystem& fs)
    : view_(view), fs_(fs), window_thread_(std::this_thread::get_id()) {}

void Tmain::SharePath(std::string_view path, std::string& folder, std::string& base,
                      std::string& ext) {
  varnholt::SharePath(path, folder, base, ext);
}

std::string Tmain::UpCaseStr(std::string_view text) { return varnholt::UpCaseStr(text); }

bool Tmain::ExtractLine(std::string_view line, std::string& key, std::string& value, bool upcase) {
  return varnholt::ExtractLine(line, key, value, upcase);
}

void Tmain::OpenArguments(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) view_.SetFileNameText(arguments.front());
}

void Tmain::FileNameChange() {
  view_.SetStartEnabled(IsSave(view_.FileNameText(), SaveRule::kWindow));
}

void Tmain::BrowseBClick() {
  std::optional<std::string> chosen = view_.AskOpenFileName(last_chosen_);
  if (!chosen) return;
  last_chosen_ = *chosen;
  view_.SetFileNameText(*chosen);
}

void Tmain::QuitBClick() { view_.CloseWindow(); }

void Tmain::StartBClick() {
  const auto now = std::chrono::steady_clock::now();
  // The second click of a double click: neither a second run nor a stop.
  if (started_ && now - *started_ < std::chrono::milliseconds(view_.DoubleClickMs())) return;
  if (running_) {
    // Read at the run's next block; once the replace has begun, the run no longer asks.
    stop_asked_.store(true, std::memory_order_relaxed);
    return;
  }
  started_ = now;
  stop_asked_.store(false, std::memory_order_relaxed);
  close_after_run_ = false;
  running_ = true;
  view_.SetBusy(true);
  const std::string path = view_.FileNameText();
  RunRelay relay(*this);
  RunOptions options;
  options.watcher = &relay;
  std::thread run;
  try {
    run = std::thread([&] {
      (void)CleaningRun(path, fs_, relay, options);
      relay.Finish();
    });
  } catch (const std::system_error&) {
    // The process is at its limit of threads: the run goes on this thread, with the window
    // its own operations. The window neither paints nor takes Стоп until it is done, as a
    // long step would hold it, but the save is cleaned as by any run.
  }
  if (run.joinable()) {
    view_.PumpUntil([&] { return relay.Serve(); });
    run.join();
  } else {
    options.watcher = nullptr;
    (void)CleaningRun(path, fs_, *this, options);
  }
  view_.HideProgress();
  view_.SetBusy(false);
  running_ = false;
  if (close_after_run_) view_.CloseWindow();
}

bool Tmain::FormCloseQuery() {
  if (!running_) return true;
  stop_asked_.store(true, std::memory_order_relaxed);
  close_after_run_ = true;
  return false;
}

// In every build, the one users get too: a control touched from another thread is undefined
// in both toolkits, and may corrupt the window's state long before anything shows; one
// comparison per operation is nothing beside what the operation itself does.
void Tmain::CheckWindowThread(const char* operation) const {
  if (std::this_thread::get_id() == window_thread_) return;
  std::fprintf(stderr,
               "Tmain::%s called on another thread than the window's: a run's operations go "
               "through its relay\n",
               operation);
  std::abort();
}

// Locking never touches StartB's enabled state: only FileNameChange decides that.
void Tmain::Lock() {
  CheckWindowThread("Lock");
  locked_ = true;
  view_.SetFileNameEnabled(false);
  view_.SetBrowseEnabled(false);
  view_.SetStartCaption(texts::kStop);
}

void Tmain::FileDropped(const std::string& path) {
  if (AcceptsDrop()) view_.SetFileNameText(path);
}

void Tmain::Unlock() {
  CheckWindowThread("Unlock");
  locked_ = false;
  view_.SetFileNameEnabled(true);
  view_.SetBrowseEnabled(true);
  view_.SetStartCaption(texts::kStart);
}

void Tmain::ClearLog() {
  CheckWindowThread("ClearLog");
  view_.ClearLog();
}

void Tmain::AppendLog(std::string_view line) {
  CheckWindowThread("AppendLog");
  view_.AppendLog(line);
}

void Tmain::ErrorBox(std::string_view caption, std::string_view text) {
  CheckWindowThread("ErrorBox");
  // The box must take input even though the run holds the window busy.
  view_.SetBusy(false);
  view_.ShowErrorBox(caption, text);
  if (running_) view_.SetBusy(true);
}

void Tmain::ShowProgress(std::uint64_t done, std::uint64_t total) {
  CheckWindowThread("ShowProgress");
  view_.ShowProgress(done, total);
}

}  // namespace varnholt
