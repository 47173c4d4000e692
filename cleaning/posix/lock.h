// The save's lock on POSIX: flock on a file beside the save, not on the save, which is
// replaced by a rename while the run still needs the lock (until the folder's flush): a run
// opening the save then would find the new file, unlocked. Not for use above the file layer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"

namespace varnholt::posix {

// Takes the lock file name (at path, for failures) in dir for the save (as the failure
// names it): a new one, or one that user's run left behind (an empty regular file of
// user's with no other name); anything else there is refused (kForeign) and left as it is.
// kTaken while another holder has it. Where the file system has no locks, the run goes on
// unguarded. The lock removes its file when let go of.
Result<std::unique_ptr<SaveLock>> LockFile(int dir, const std::string& name,
                                           const std::string& path, const std::string& save,
                                           uid_t user);

}  // namespace varnholt::posix
