// The folder of a run on Windows (see Folder): its path as the system resolved it at the
// open, and a handle that keeps the folder at that path. Not for use above the file layer.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/win32/base.h"

namespace varnholt::win32_layer {

// The folder open as dir, on the volume of that serial number, shown as folder in failures
// (as the run gave it), its names joined to base (resolved, extended, ending in a separator).
std::unique_ptr<Folder> MakeFolder(Handle dir, DWORD volume, std::string folder, std::wstring base);

}  // namespace varnholt::win32_layer
