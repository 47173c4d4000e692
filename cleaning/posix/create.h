// Making a folder's new files: exclusively, never through a link, with the owner and the
// permission bits of the file they stand in for. Not for use above the file layer.
#pragma once

#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/posix/fd.h"
#include "cleaning/status.h"

namespace varnholt::posix {

// Creates name in dir: never following a link, never touching anything that is there.
// When like is given, the new file takes over its owner (only root may give a file away;
// anyone keeps the group of a group they belong to) and its permission bits, before
// anything is written; kept_owner (when given) says whether the owner could be kept.
Result<Fd> CreateExclusive(int dir, const std::string& name, const std::string& path,
                           const FileStamp* like, bool* kept_owner);

// A full copy of the open source as the folder's new file backup, on disk before it
// returns. Read at explicit offsets, so the source's own position does not move; created
// exclusively, so nothing that exists is ever overwritten; a partial copy is removed.
Status CopyToNew(int source, const std::string& source_path, const FileStamp& like, int dir,
                 const std::string& backup, const std::string& backup_path);

}  // namespace varnholt::posix
