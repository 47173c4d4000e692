// The command's exit statuses, the one list of them: the code returns these constants,
// --help prints kExitStatuses (HelpText), and the EXIT STATUS of varnholt-clean(1) says the
// same in full; a test holds the real command's --help to that manual page, and
// docs/command.md to both.
#pragma once

#include <string_view>

#include "command/texts.h"

namespace varnholt::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitFound = 3;
inline constexpr int kExitUsage = 64;
// A stop's, 128 plus the signal's number as a shell shows a program the signal ended
// (StoppedExitStatus); on Windows Ctrl+C and Ctrl+Break both give the first.
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;

struct ExitStatusHelp {
  int status;
  std::string_view what;  // --help's words, lines after the first indented to its column
};

inline constexpr ExitStatusHelp kExitStatuses[] = {
    {kExitDone, texts::kExitDoneHelp},
    {kExitRefused, texts::kExitRefusedHelp},
    {kExitFailed, texts::kExitFailedHelp},
    {kExitFound, texts::kExitFoundHelp},
    {kExitUsage, texts::kExitUsageHelp},
    {kExitInterrupted, texts::kExitInterruptedHelp},
#ifndef _WIN32
    {kExitTerminated, texts::kExitTerminatedHelp},
#endif
};

}  // namespace varnholt::cli
