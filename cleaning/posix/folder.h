// The folder of a run on POSIX (see Folder): one descriptor, and every step by a name in it
// through the *at calls. Not for use above the file layer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/posix/fd.h"
#include "cleaning/posix/walk.h"

namespace varnholt::posix {

// The folder open as dir, shown as folder in failures (its path as the run was given it,
// ending in a separator, or empty). user is whom the run acts as there: only a link of
// theirs is followed and only a lock file of theirs used. walk, for root's runs, is the
// walk that found the folder: the save's link goes by it too.
std::unique_ptr<Folder> MakeFolder(Fd dir, std::string folder, uid_t user,
                                   std::unique_ptr<PathWalk> walk);

}  // namespace varnholt::posix
