// The cleaning run: back the save up beside itself, rewrite it without its broken spawn
// sections, and report every step to the window.
#pragma once

#include <string_view>

#include "cleaning/file_layer.h"

namespace varnholt {

// What the run needs of the window. All texts are Windows-1251 bytes.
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
  kDone,     // the save is the cleaned copy and the backup the original
};

// The name of the file a run writes its cleaned copy to before it replaces the save. It is
// derived from the save's path, so that the next run can remove what an interrupted one
// left behind, and nothing else.
std::string TempPathFor(std::string_view save_path);

// Runs the whole cleaning of the save at path, start to end, before it returns.
RunOutcome CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window);

}  // namespace varnholt
