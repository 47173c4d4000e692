// Making a folder's new files: exclusively, never through a link, with the owner and the
// permission bits of the file they stand in for. Not for use above the file layer.
#pragma once

#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/posix/fd.h"
#include "cleaning/status.h"

namespace varnholt::posix {

// A file made by CreateExclusive, and the flags it is to get once written (see LateFlags).
struct Created {
  Fd fd;
  unsigned late_flags = 0;
};

// Creates name in dir: never following a link, never touching anything that is there.
// When like is an open file (not -1), the new file takes over what it carries beside its
// bytes (CarryOver), before anything is written; what it could not take goes to lost.
Result<Created> CreateExclusive(int dir, const std::string& name, const std::string& path, int like,
                                std::vector<NotCarried>* lost);

// A full copy of the open source as the folder's new file backup, carrying over what the
// source carries, on disk before it returns. Read at explicit offsets, so the source's own
// position does not move; created exclusively, so nothing that exists is ever overwritten;
// a partial copy is removed.
Status CopyToNew(int source, const std::string& source_path, int dir, const std::string& backup,
                 const std::string& backup_path);

}  // namespace varnholt::posix
