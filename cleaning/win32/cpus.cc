#include "cleaning/cpus.h"

#include <windows.h>

namespace varnholt {

int CpusFreeToProcess() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

}  // namespace varnholt
