#include <string>
#include <vector>

#include "command/console.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Each time glibc frees a block it took from the kernel, it raises the size from which it
  // does so to that block's (up to 32 MiB), and keeps twice as much freed heap. A spawn
  // section with a line of megabytes, whose slot grows a piece at a time and is given back
  // after the section, would then leave the freed steps of its growth in the process (the
  // giant save's peak in docs/performance.md). With glibc's first threshold kept, they go
  // back at once; the run's other large blocks are taken once.
  (void)mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
  return varnholt::cli::CommandMain(std::vector<std::string>(argv + 1, argv + argc));
}
