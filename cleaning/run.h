// The cleaning run: back the save up beside itself, rewrite it without its broken spawn
// sections, and report every step to the window.
#pragma once

#include <cstdint>
#include <string_view>

#include "cleaning/file_layer.h"
#include "cleaning/helpers.h"
#include "cleaning/stream.h"

namespace varnholt {

// What the run needs of the window. All texts are Windows-1251 bytes, but for the file names
// in log lines, which go as their own bytes (log_name.h).
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // Disables the path field and the browse button; the start button reads "Стоп".
  virtual void Lock() = 0;
  // Enables them again; the start button reads "Начать".
  virtual void Unlock() = 0;
  // Empties the log and shows it empty at once.
  virtual void ClearLog() = 0;
  // Adds line as the log's new last line.
  virtual void AppendLog(std::string_view line) = 0;
  // Shows a box owned by no window, with one OK button and no icon; returns once closed.
  virtual void ErrorBox(std::string_view caption, std::string_view text) = 0;
};

enum class RunOutcome {
  kRefused,  // the save could not be opened: the error box was shown, nothing touched
  kFailed,   // a later step failed: said in the log; the original survives
  kStopped,  // the watcher asked the run to stop: said in the log; left as a failed run
  kDone,     // the save is the cleaned copy and the backup the original; or, for a check,
             // the save was read to its end
};

// Whoever watches a run besides its window: a progress display, a console's Ctrl+C. Both
// calls come on the run's own thread, between blocks of the save.
class RunWatcher {
 public:
  virtual ~RunWatcher() = default;
  // done bytes of the save read so far, of total (done never exceeds total). Called once at
  // the start of the reading, then at most about ten times a second, then once with
  // done == total when the save has been read to its end.
  virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
  // Asked before every block of the save is read; true stops the run there.
  virtual bool StopRequested() = 0;
  // The name of the signal that asked for the stop ("SIGTERM": a service manager's, a
  // shutdown's), or empty where the user asked for it (Стоп, Ctrl+C).
  virtual std::string_view StopSignal() const { return {}; }
  // Called once a run that got past the trial open has done its last step, before the lines
  // that say how it ended (for a failed or stopped run: why, and what became of the save).
  virtual void Ending(RunOutcome /*outcome*/) {}
};

struct RunOptions {
  // Read the save itself and report what a run would drop, changing nothing: no backup, no
  // temporary file, no leftover removed.
  bool check_only = false;
  RunWatcher* watcher = nullptr;  // may be null
  // Whom the run acts as in the save's folder (see Acting).
  Acting acting = Acting::kAsCaller;
  // Which paths are saves, and how one splits into its folder and names (see SaveRule).
  SaveRule rule = SaveRule::kWindow;
  // The most the run holds of one spawn section at once (see kHeldSectionMiB); tests lower it.
  std::uint32_t held_section_mib = kHeldSectionMiB;
  // How many backups a run that replaced the save leaves: NAME.bak, the original, and the
  // newest keep - 1 of the backups it replaced before, each renamed once, as it is replaced,
  // to NAME.YYYY-MM-DD_HHMMSS.bak (see GenerationName); older ones are removed. With 1 the
  // previous backup goes, and such older ones are left alone.
  std::uint32_t keep = 1;
};

struct RunResult {
  RunOutcome outcome = RunOutcome::kRefused;
  std::int64_t broken = 0;  // the broken sections dropped (or, for a check, found)
  // For a refusal: why the save could not be opened, where the file layer said (a failure
  // that is not the file layer's, such as a name that is no save's, has none).
  Status refusal;
  // With keep above 1, for a run that replaced the save: why a backup it replaced could not
  // be renamed or an older one removed. It stays, for the next run to tidy up.
  Status untidy;
};

// The name of the file a run writes its cleaned copy to before it replaces the save. It is
// derived from the save's path, so that the next run can remove what an interrupted one
// left behind, and nothing else.
std::string TempPathFor(std::string_view save_path);

// Runs the whole cleaning of the save at path, start to end, before it returns.
RunOutcome CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window);
RunResult CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window,
                      const RunOptions& options);
// The same for a save whose path its caller has split already (SplitSave, under
// options.rule), to tell it from a path that names none.
RunResult CleaningRun(const SavePath& save, FileSystem& fs, WindowOps& window,
                      const RunOptions& options);

}  // namespace varnholt
