#include "cleaning/win32/lock.h"

namespace varnholt::win32_layer {

bool UsableLockFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) && Ordinary(info) && info.nNumberOfLinks == 1 &&
         SizeOf(info) == 0;
}

}  // namespace varnholt::win32_layer
