// The taskbar button's progress (ITaskbarList3), behind a seam: tests put a recorder in its
// place.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shobjidl.h>

namespace varnholt::win32 {

class TaskbarProgress {
 public:
  virtual ~TaskbarProgress() = default;
  // ITaskbarList3::SetProgressState and SetProgressValue for the window's button.
  virtual void SetState(HWND window, TBPFLAG state) = 0;
  virtual void SetValue(HWND window, ULONGLONG done, ULONGLONG total) = 0;
};

// The shell's taskbar, reached through COM on the window's thread the first time it is
// needed; where the shell has none (no Explorer), the calls do nothing.
TaskbarProgress& SystemTaskbar();

}  // namespace varnholt::win32
