#include "cleaning/testing/no_threads.h"

#include <system_error>
#include <thread>

#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace varnholt::testing {

#ifdef _WIN32

bool CanTakeAwayThreads() { return false; }
bool TakeAwayThreads() { return false; }

#else

namespace {
// A user no account has: nothing else of it runs, so one process is all its limit allows.
constexpr uid_t kNobodysNobody = 54321;
}  // namespace

bool CanTakeAwayThreads() { return ::geteuid() == 0; }

bool TakeAwayThreads() {
  // The limit counts the processes (and threads) of the real user: this one is the user's
  // only one, and a thread would be its second. Root is not held to it, hence the user.
  const rlimit one{1, 1};
  if (::setrlimit(RLIMIT_NPROC, &one) != 0) return false;
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setresgid(kNobodysNobody, kNobodysNobody, kNobodysNobody) != 0) return false;
  if (::setresuid(kNobodysNobody, kNobodysNobody, kNobodysNobody) != 0) return false;
  try {
    std::thread([] {}).join();
    return false;
  } catch (const std::system_error&) {
    return true;
  }
}

#endif

}  // namespace varnholt::testing
