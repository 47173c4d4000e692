// varnholt-clean [OPTION]... SAVE...: the start button's run on each SAVE, for servers, start
// scripts and schedules.
//
// The log goes to standard output, a line each; the error box to standard error as its
// caption and text; a progress line to standard error while it is a terminal. Nothing here
// decides anything about the save: that is the run's, exactly as the window runs it. Names
// go out escaped (command/quote.h), so that none can forge a line or steer a terminal.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/file_layer.h"
#include "cleaning/helpers.h"
#include "cleaning/run.h"
#include "command/console.h"
#include "command/options.h"
#include "command/progress.h"
#include "command/quote.h"

namespace varnholt::cli {
namespace {

constexpr std::string_view kProgram = "varnholt-clean";

// The exit statuses --help lists.
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;
constexpr int kExitFound = 3;
constexpr int kExitUsage = 64;
constexpr int kExitStopped = 130;

// what may hold the save's name as well: a log line that --quiet kept.
void Complain(Stream& err, std::string_view save, std::string_view what) {
  // Both streams may go to one file or pipe: what the log has so far comes first.
  StandardOutput().Flush();
  err.Write(std::string(kProgram) + ": " + Escaped(save) + ": " + Escaped(what) + "\n");
}

// Why the save could not be opened, as the file layer found it; the box says only that.
std::string RefusalReason(const Status& s) {
  const std::string where = Escaped(s.path());
  switch (s.kind()) {
    case ErrorKind::kOpenToOthers:
      return "refused as root: users other than root may write " + where +
             ", so any of them could put a link or another file under the run's names; run "
             "it as the folder's user (User= in a systemd unit), or let only root write there";
    case ErrorKind::kForeign:
      return "refused: " + where +
             " is a symbolic link, or leads into a folder, of another user; run it as that "
             "user";
    case ErrorKind::kBusy:
      return "another program holds it open for writing";
    case ErrorKind::kNotRegular:
      return "not a regular file (a folder, FIFO or device)";
    case ErrorKind::kChanged:
      return "it changed while it was being opened";
    default:
      break;
  }
  std::string why = s.os_text().empty() ? std::string("cannot be opened") : s.os_text();
  if (s.native_code() != 0) why += " (code " + std::to_string(s.native_code()) + ")";
  return why;
}

// The run's window and watcher on a console: the log to standard output, the error box to
// standard error, the progress line, and Ctrl+C.
class ConsoleFace final : public WindowOps, public RunWatcher {
 public:
  ConsoleFace(Stream& out, Stream& err, const std::string& save, bool quiet,
              std::unique_ptr<ProgressLine> progress)
      : out_(out),
        err_(err),
        save_(save),
        quiet_(quiet),
        terminal_(out.IsTerminal()),
        progress_(std::move(progress)) {}

  void Lock() override {}
  void Unlock() override {}
  void ClearLog() override {}
  ~ConsoleFace() override { WriteBatch(); }

  void AppendLog(std::string_view line) override {
    if (quiet_) {
      // Kept for standard error, should the run fail: its last two lines say why.
      last_[0].swap(last_[1]);
      last_[1].assign(line);
      return;
    }
    const std::size_t most = 3 * line.size() + 2;  // UTF-8 of it, a byte of slack, its LF
    // A person reads each line as it comes. A line with a control character in it (one of
    // a save's name) goes alone too, escaped; the run's own texts have none.
    if (terminal_ || most > kBatchSize || Cp1251HasControl(line)) {
      if (progress_ && terminal_) progress_->Clear();
      WriteBatch();
      out_.Write(Escaped(Cp1251ToUtf8(line)) + "\n");
      return;
    }
    // Elsewhere the lines go out in batches, as a file's buffered writes would.
    if (most > kBatchSize - batched_) WriteBatch();
    if (!batch_) batch_.reset(new char[kBatchSize]);
    char* end = PutCp1251AsUtf8(batch_.get() + batched_, line);
    *end++ = '\n';
    batched_ = static_cast<std::size_t>(end - batch_.get());
  }
  void ErrorBox(std::string_view caption, std::string_view text) override {
    if (progress_) progress_->Clear();
    box_ = Cp1251ToUtf8(caption) + ": " + Cp1251ToUtf8(text);
  }

  void Progress(std::uint64_t done, std::uint64_t total) override {
    if (progress_) progress_->Update(done, total, ProgressLine::Clock::now());
  }
  bool StopRequested() override { return StopWasRequested(); }

  void ForgetBox() { box_.clear(); }

  // The end of a run: the progress line goes; a refused save gets the box and why; with
  // --quiet a failed run still says why.
  void Finish(const RunResult& r) {
    const RunOutcome outcome = r.outcome;
    WriteBatch();
    progress_.reset();
    if (!box_.empty()) {
      out_.Flush();
      Complain(err_, save_, box_);
      if (!r.refusal.ok()) Complain(err_, save_, RefusalReason(r.refusal));
    }
    if (quiet_ && (outcome == RunOutcome::kFailed || outcome == RunOutcome::kStopped)) {
      for (const std::string& line : last_) {
        if (!line.empty()) Complain(err_, save_, Cp1251ToUtf8(line));
      }
    }
  }

 private:
  Stream& out_;
  Stream& err_;
  const std::string& save_;
  const bool quiet_;
  const bool terminal_;  // whether out_ is one: it stays so for the run
  std::unique_ptr<ProgressLine> progress_;
  std::array<std::string, 2> last_;  // Windows-1251
  std::string box_;  // the error box, UTF-8: shown at the end, unless the save is only missing

  static constexpr std::size_t kBatchSize = std::size_t{64} << 10;
  void WriteBatch() {
    if (batched_ > 0) out_.Write({batch_.get(), batched_});
    batched_ = 0;
  }
  std::unique_ptr<char[]> batch_;  // log lines not yet written, as UTF-8
  std::size_t batched_ = 0;
};

// True, after saying so, when standard output lost some of what was written to it.
bool SayIfOutputLost(Stream& out, Stream& err) {
  if (!out.Failed()) return false;
  err.Write(std::string(kProgram) + ": standard output: write error\n");
  return true;
}

int ExitStatus(const RunResult& r, bool check) {
  switch (r.outcome) {
    case RunOutcome::kRefused:
      return kExitRefused;
    case RunOutcome::kFailed:
      return kExitFailed;
    case RunOutcome::kStopped:
      return kExitStopped;
    case RunOutcome::kDone:
      return check && r.broken > 0 ? kExitFound : kExitDone;
  }
  return kExitFailed;
}

int CleanOne(const std::string& save, const Options& o, bool progress, std::string label) {
  Stream& out = StandardOutput();
  Stream& err = StandardError();
  // The run would refuse it as well, but only with the window's "cannot open".
  if (!IsSave(save, SaveRule::kCommand)) {
    Complain(err, save, "not a save's name: its file name must end in .scp");
    return kExitRefused;
  }
  std::unique_ptr<ProgressLine> line;
  if (progress) {
    line = std::make_unique<ProgressLine>(err, std::move(label), ProgressLine::Clock::now());
  }
  ConsoleFace face(out, err, save, o.quiet, std::move(line));
  // Run as root from a game server's unit, in a folder that the server's user owns and can
  // change meanwhile, the run takes that user's place: it can then do nothing there that
  // the user could not.
  RunOptions options{o.check, &face, Acting::kAsFolderOwner, SaveRule::kCommand};
  options.keep = o.keep;
  RunResult r = CleaningRun(save, PlatformFileSystem(), face, options);
  // Missing only when the run, with the rights it works with, found nothing either: a look
  // of root's own would tell what a folder of root's holds through a link of its owner. A
  // save that is there but cannot be opened (a folder, a link to nowhere, no right to look)
  // stays refused.
  if (o.ignore_missing && r.outcome == RunOutcome::kRefused &&
      r.refusal.kind() == ErrorKind::kNotFound && NothingAt(save)) {
    face.ForgetBox();
    face.Finish(r);
    if (!o.quiet) {
      out.Write(std::string(kProgram) + ": " + Escaped(save) +
                ": no such save, nothing to clean\n");
    }
    return kExitDone;
  }
  face.Finish(r);
  // The save is cleaned and its backup made: an older one left in place is for the next
  // run to tidy, worth a word but no failure.
  if (!r.untidy.ok()) {
    Complain(err, save,
             "an older backup stays where it was, for the next run: " + RefusalReason(r.untidy));
  }
  return ExitStatus(r, o.check);
}

}  // namespace

int CommandMain(const std::vector<std::string>& args) {
  HoldStandardStreams();  // before anything is opened
  Stream& out = StandardOutput();
  Stream& err = StandardError();
  const ParsedArgs parsed = ParseArgs(args);
  if (parsed.error) {
    // The reason may quote an argument.
    err.Write(std::string(kProgram) + ": " + Escaped(*parsed.error) + "\nTry '" +
              std::string(kProgram) + " --help' for more information.\n");
    return kExitUsage;
  }
  const Options& o = parsed.options;
  if (o.action != Action::kRun) {
    out.Write(o.action == Action::kHelp ? HelpText() : VersionText());
    out.Flush();
    return SayIfOutputLost(out, err) ? kExitRefused : kExitDone;
  }
  const bool progress =
      o.progress == ProgressMode::kOn || (o.progress == ProgressMode::kAuto && err.IsTerminal());
  InstallStopHandlers();
  const std::size_t n = o.saves.size();
  int status = kExitDone;
  // Each file is cleaned once, however it is named: a second run on it would back the
  // cleaned copy up over the original. Its identity is taken before any run, as a run
  // puts a new file in the save's place.
  std::vector<std::string> ids(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (n > 1 && IsSave(o.saves[i], SaveRule::kCommand)) ids[i] = FileIdentity(o.saves[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& save = o.saves[i];
    const auto first = std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]);
    if (!ids[i].empty() && first != ids.begin() + static_cast<std::ptrdiff_t>(i)) {
      if (!o.quiet) {
        out.Write((i > 0 ? "\n" : "") + std::string(kProgram) + ": " + Escaped(save) +
                  ": the same file as " +
                  Escaped(o.saves[static_cast<std::size_t>(first - ids.begin())]) +
                  ", cleaned once\n");
      }
      continue;
    }
    if (StopWasRequested()) {
      // A stop ends the whole command: the saves not yet begun stay untouched.
      Complain(err, save, "not cleaned: stopped before it was begun");
      status = std::max(status, kExitStopped);
      continue;
    }
    if (n > 1 && !o.quiet) out.Write((i > 0 ? "\n==> " : "==> ") + Escaped(save) + " <==\n");
    const std::string label =
        n > 1 ? "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " : "";
    const auto one = [&] { return CleanOne(save, o, progress, label); };
    std::string why;
    const int done = n > 1 ? RunApart(one, &why) : one();
    if (done < 0 && !why.empty()) Complain(err, save, why);
    status = std::max(status, done < 0 ? kExitFailed : done);
  }
  out.Flush();
  // The status stays the runs' own: the saves are as it says, only their log is incomplete.
  (void)SayIfOutputLost(out, err);
  return status;
}

}  // namespace varnholt::cli
