// varnholt-clean [OPTION]... SAVE...: the start button's run on each SAVE, for servers, start
// scripts and schedules.
//
// The log goes to standard output, a line each, as it is made; every failure to standard
// error (see ConsoleFace); a progress line to standard error while it is a terminal. Nothing here
// decides anything about the save: that is the run's, exactly as the window runs it. Names
// go out escaped (cleaning/escape.h), so that none can forge a line or steer a terminal.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/escape.h"
#include "cleaning/file_layer.h"
#include "cleaning/helpers.h"
#include "cleaning/log_name.h"
#include "cleaning/run.h"
#include "command/console.h"
#include "command/exit_status.h"
#include "command/log_batch.h"
#include "command/options.h"
#include "command/progress.h"
#include "command/texts.h"

namespace varnholt::cli {
namespace {

using texts::kProgram;

// One line on standard error about save; what may hold the save's name as well.
void Complain(Stream& err, std::string_view save, std::string_view what) {
  // Both streams may go to one file or pipe: what the log has so far comes first.
  StandardOutput().Flush();
  err.Write(std::string(kProgram) + ": " + Escaped(save) + ": " + Escaped(what) + "\n");
}

// Why the save could not be opened, as the file layer found it; the box says only that.
// The system's code comes with each reason that has one.
std::string RefusalReason(const Status& s) {
  const std::string where = Escaped(s.path());
  std::string why;
  switch (s.kind()) {
    case ErrorKind::kOpenToOthers:
      why = std::string(texts::kOpenToOthers) + where + std::string(texts::kOpenToOthersAfter);
      break;
    case ErrorKind::kForeign:
      why = std::string(texts::kForeign) + where + std::string(texts::kForeignAfter);
      break;
    case ErrorKind::kBusy:
      why = texts::kBusy;
      break;
    case ErrorKind::kFolder:
      why = texts::kFolder;
      break;
    case ErrorKind::kNotRegular:
      why = texts::kNotRegular;
      break;
    case ErrorKind::kChanged:
      why = texts::kChanged;
      break;
    case ErrorKind::kAccessDenied:
      why = texts::kNoPermission;
      break;
    default:
      why = s.os_text().empty() ? std::string(texts::kCannotOpen) : s.os_text();
      break;
  }
  // The system's own words too where ours are only a summary of them.
  if (s.kind() == ErrorKind::kAccessDenied && !s.os_text().empty()) why += ": " + s.os_text();
  if (s.native_code() != 0) why += " (code " + std::to_string(s.native_code()) + ")";
  return why;
}

// The run's window and watcher on a console. Standard output gets the log of what the run
// did; standard error every failure: the error box and why, and the closing lines of a run
// that failed or was stopped (why, and what became of the save), each as
// "varnholt-clean: SAVE: TEXT". While standard error is a terminal, it shows the progress
// line too. Ctrl+C and the stop signals are asked about before each block.
class ConsoleFace final : public WindowOps, public RunWatcher {
 public:
  ConsoleFace(Stream& out, Stream& err, const std::string& save, bool quiet,
              std::unique_ptr<ProgressLine> progress)
      : out_(out),
        err_(err),
        save_(save),
        quiet_(quiet),
        terminal_(out.IsTerminal()),
        progress_(std::move(progress)) {
    // A terminal gets each line as it comes, between redraws of the progress line.
    if (!quiet_ && !terminal_) batcher_ = std::make_unique<LogBatcher>(out_);
  }

  void Lock() override {}
  void Unlock() override {}
  void ClearLog() override {}

  void AppendLog(std::string_view line) override {
    if (failing_) {
      Fail(LogLineToUtf8(line));
    } else if (quiet_) {
      return;
    } else if (batcher_ == nullptr) {
      if (progress_) progress_->Clear();
      out_.Write(ShownLogLine(line) + "\n");
    } else if (reading_ && LogBatcher::Batchable(line)) {
      batcher_->Batch(line);
    } else {
      // A line with a name in it goes as the name's bytes, escaped where they are no text;
      // the run's own texts have nothing to escape.
      batcher_->Now(ShownLogLine(line) + "\n");
    }
  }
  void ErrorBox(std::string_view caption, std::string_view text) override {
    if (progress_) progress_->Clear();
    box_ = Cp1251ToUtf8(caption) + ": " + Cp1251ToUtf8(text);
  }

  void Progress(std::uint64_t done, std::uint64_t total) override {
    // The reading has begun: its lines, one per dropped section, may come in a burst.
    reading_ = true;
    if (progress_) progress_->Update(done, total, ProgressLine::Clock::now());
  }
  bool StopRequested() override { return StopWasRequested(); }
  std::string_view StopSignal() const override { return StopSignalName(); }
  void Ending(RunOutcome outcome) override {
    reading_ = false;
    failing_ = outcome == RunOutcome::kFailed || outcome == RunOutcome::kStopped;
  }

  void ForgetBox() { box_.clear(); }

  // The end of a run: the log handed on, the progress line gone; a refused save gets the
  // box and why.
  void Finish(const RunResult& r) {
    batcher_.reset();
    progress_.reset();
    if (!box_.empty()) {
      Fail(box_);
      if (!r.refusal.ok()) Fail(RefusalReason(r.refusal));
    }
  }

 private:
  void Fail(std::string_view what) {
    if (batcher_) batcher_->Flush();
    if (progress_) progress_->Clear();
    Complain(err_, save_, what);
  }

  Stream& out_;
  Stream& err_;
  const std::string& save_;
  const bool quiet_;
  const bool terminal_;  // whether out_ is one: it stays so for the run
  std::unique_ptr<ProgressLine> progress_;
  std::unique_ptr<LogBatcher> batcher_;  // the log, when it goes to no terminal
  bool reading_ = false;                 // between the reading's first report and the run's end
  bool failing_ = false;  // the run failed or was stopped: its closing lines are failures
  std::string box_;       // the error box, UTF-8: shown at the end, unless the save is only missing
};

// True, after saying so, when standard output lost some of what was written to it.
bool SayIfOutputLost(Stream& out, Stream& err, std::string_view program = kProgram) {
  if (!out.Failed()) return false;
  err.Write(std::string(program) + std::string(texts::kOutputLost));
  return true;
}

int ExitStatus(const RunResult& r, bool check) {
  switch (r.outcome) {
    case RunOutcome::kRefused:
      return kExitRefused;
    case RunOutcome::kFailed:
      return kExitFailed;
    case RunOutcome::kStopped:
      return StoppedExitStatus();
    case RunOutcome::kDone:
      return check && r.broken > 0 ? kExitFound : kExitDone;
  }
  return kExitFailed;
}

int CleanOne(const std::string& save, const Options& o, bool progress, std::string label) {
  Stream& out = StandardOutput();
  Stream& err = StandardError();
  // The run would refuse it as well, but only with the window's "cannot open".
  const std::optional<SavePath> split = SplitSave(save, SaveRule::kCommand);
  if (!split) {
    Complain(err, save, texts::kNotASave);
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
  RunResult r = CleaningRun(*split, PlatformFileSystem(), face, options);
  // Missing only when the run, with the rights it works with, found nothing either: a look
  // of root's own would tell what a folder of root's holds through a link of its owner. A
  // save that is there but cannot be opened (a folder, a link to nowhere, no right to look)
  // stays refused.
  if (o.ignore_missing && r.outcome == RunOutcome::kRefused &&
      r.refusal.kind() == ErrorKind::kNotFound && NothingAt(save)) {
    face.ForgetBox();
    face.Finish(r);
    if (!o.quiet) {
      out.Write(std::string(kProgram) + ": " + Escaped(save) + std::string(texts::kNoSuchSave));
    }
    return kExitDone;
  }
  face.Finish(r);
  // The save is cleaned and its backup made: an older one left in place is for the next
  // run to tidy, worth a word but no failure.
  if (!r.untidy.ok()) {
    Complain(err, save, std::string(texts::kUntidy) + RefusalReason(r.untidy));
  }
  return ExitStatus(r, o.check);
}

}  // namespace

std::optional<int> WindowAbout(const WindowArgs& args) {
  if (args.error) {
    StandardError().Write(std::string(texts::kWindowProgram) + ": " + Escaped(*args.error) +
                          "\nTry '" + std::string(texts::kWindowProgram) +
                          std::string(texts::kTryHelp));
    return kExitUsage;
  }
  const Action action = args.action;
  if (action == Action::kRun) return std::nullopt;
  Stream& out = StandardOutput();
  out.Write(action == Action::kHelp ? WindowHelpText() : VersionText(texts::kWindowProgram));
  out.Flush();
  return SayIfOutputLost(out, StandardError(), texts::kWindowProgram) ? kExitRefused : kExitDone;
}

int CommandMain(const std::vector<std::string>& args) {
  HoldStandardStreams();  // before anything is opened
  Stream& out = StandardOutput();
  Stream& err = StandardError();
  const ParsedArgs parsed = ParseArgs(args);
  if (parsed.error) {
    // The reason may quote an argument.
    err.Write(std::string(kProgram) + ": " + Escaped(*parsed.error) + "\nTry '" +
              std::string(kProgram) + std::string(texts::kTryHelp));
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
                  std::string(texts::kSameFile) +
                  Escaped(o.saves[static_cast<std::size_t>(first - ids.begin())]) +
                  std::string(texts::kCleanedOnce));
      }
      continue;
    }
    if (StopWasRequested()) {
      // A stop ends the whole command: the saves not yet begun stay untouched.
      Complain(err, save, texts::kNotBegun);
      status = std::max(status, StoppedExitStatus());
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
