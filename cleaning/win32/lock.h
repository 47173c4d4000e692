// The save's lock file on Windows: opened shared with no one and removed when closed. Not
// for use above the file layer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"
#include "cleaning/win32/base.h"

namespace varnholt::win32_layer {

// What a run may take for its lock file: its own, or one a power loss left behind, an
// empty ordinary file with no other name. Anything else at that name may be a trap laid by
// whoever can write the folder (a link to a file of theirs, a second name of a file the run
// must not touch), and is left alone. Windows gives no simple owner to check: to remove
// the file at all, the run needs the right to delete it.
bool UsableLockFile(HANDLE h);

// The lock file, shared with no one: while its handle is open, every other open of it
// fails with a sharing violation. The system removes it once the handle closes, which it
// does for a program that ends however it ends.
class Win32SaveLock final : public SaveLock {
 public:
  explicit Win32SaveLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};

}  // namespace varnholt::win32_layer
