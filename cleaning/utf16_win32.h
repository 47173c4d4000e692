// UTF-8 <-> UTF-16 for the Win32 API: paths and texts are UTF-8 inside the program and
// become UTF-16 only at the call. Windows builds only.
#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// An ill-formed sequence becomes U+FFFD, so no input is lost silently in a way that would
// name a different file: such a path simply is not found.
std::wstring Utf8ToUtf16(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::wstring_view utf16);

}  // namespace varnholt
