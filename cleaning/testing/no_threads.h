// A process with no thread to be had, as one at its user's limit of processes is, for the
// tests of what a program does then. Only for a child process that a test forks (a death
// test's), never the test runner itself: there is no way back.
#pragma once

namespace varnholt::testing {

// Whether this platform and user can take threads away (POSIX, as root: the limit is set
// and the process becomes a user that runs nothing else). Otherwise the test is skipped.
bool CanTakeAwayThreads();

// Takes this process's threads away: true once starting a thread fails.
bool TakeAwayThreads();

}  // namespace varnholt::testing
