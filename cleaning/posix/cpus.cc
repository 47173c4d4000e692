#include "cleaning/cpus.h"

#include <sched.h>

#include <cerrno>
#include <cstddef>

namespace varnholt {

int CpusFreeToProcess() {
  // A set as large as the kernel's own: the fixed cpu_set_t holds 1024 CPUs, and the call
  // fails with EINVAL on a machine with more.
  for (int room = 1024; room <= (1 << 16); room *= 2) {
    cpu_set_t* set = CPU_ALLOC(room);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(room);
    const bool got = ::sched_getaffinity(0, size, set) == 0;
    const int count = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return count > 0 ? count : 1;
    if (errno != EINVAL) return 1;
  }
  return 1;
}

}  // namespace varnholt
