// Removing a name as rm does, so that it is free at once even where another program holds
// the file. Not for use above the file layer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"

namespace varnholt::win32_layer {

// A name for a file on its way out that no one else uses: the run's own, with the
// process and a count.
std::string GoneName(const std::string& name);

// Removes the name `name` (at path) of the folder open as dir as rm does: a link itself, never what
// it points to, and a read-only file as well as any, its attribute cleared first (the system
// refuses to delete it otherwise, and waiting never changes that: lasting says so). A folder is
// refused, and so is a read-only link. The file's other names keep the attribute.
//
// A file may be open elsewhere with leave to delete: under another of its names (the run
// holds the save while it removes the old backup, which a stopped run left as a second name
// of the save), or by another program (a scanner, a sync client). Windows removes a name of
// an open file only when its last handle closes, and until then the name cannot be made
// again; renamed aside first, the name is free at once, and the aside name goes with the
// last handle (a power loss meanwhile leaves it behind).
Status RemoveName(HANDLE dir, const std::wstring& path, const std::string& name,
                  const std::string& shown, bool& lasting);

}  // namespace varnholt::win32_layer
