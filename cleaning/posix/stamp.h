// A file's stamp (see FileStamp) as the POSIX layer reads it. Not for use above the file
// layer.
#pragma once

#include <sys/stat.h>

#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"

namespace varnholt::posix {

FileStamp StampOf(const struct stat& st);

// The stamp of name in dir (or of dir itself, for an empty name), asked of the file system
// itself: FUSE (and network file systems) otherwise answer from a cache that can be a
// second old, and a write made meanwhile through another way in would go unseen. flags as
// fstatat takes them (AT_SYMLINK_NOFOLLOW).
Result<FileStamp> FreshStamp(int dir, const std::string& name, int flags, const std::string& path);

}  // namespace varnholt::posix
