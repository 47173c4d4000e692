// The save's replace on Windows: the cleaned copy renamed over the save. Not for use above
// the file layer.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"

namespace varnholt::win32_layer {

// Renames the file at from over the save at to, which held is open on, in one rename on the
// same volume: never a delete of the save followed by a move, which would leave a moment
// without a save. held is closed before the rename (an open file cannot be replaced);
// a rename that waits for another program is tried again only while stamp_at_to still finds
// the save as it was when held let go of it. from_shown and to_shown: the paths for
// failures.
//
// A read-only save stays read-only, but Windows renames nothing over a read-only file: the
// new file is made read-only first (a read-only file may still be renamed), the save's
// attribute is cleared just before the rename and put back if the rename fails. The save
// keeps its contents throughout; a crash in between leaves it writable, nothing worse. The
// old file's other name, the backup's link, stays writable after the rename, so that the
// next run removes it without ado.
Status RenameOverSave(const std::wstring& from, const std::wstring& to,
                      const std::string& from_shown, const std::string& to_shown,
                      ReadableFile& held, const std::function<Result<FileStamp>()>& stamp_at_to);

}  // namespace varnholt::win32_layer
