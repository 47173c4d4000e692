// What a file made in another file's place takes over from it beside its bytes: its
// security descriptor and its named streams. (Its attributes it is created with, see
// CreationAttributes; read-only only at the replace.) Not for use above the file layer.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "cleaning/file_layer.h"

namespace varnholt::win32_layer {

// Gives the new file open as to (for writing) the owner, the DACL and the named streams of
// the file open as from (for reading), as far as the system lets it; what it could not
// give is returned. A rename over the old file keeps none of these by itself: the new file
// has its folder's inherited permissions and no streams. shown: the new file's path for
// failures.
std::vector<NotCarried> CarryOver(HANDLE from, HANDLE to, const std::string& shown);

}  // namespace varnholt::win32_layer
