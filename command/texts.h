// Every text the command writes of its own, in English, as GNU programs word theirs: the
// help and the version, the usage errors, and the lines on standard error and output that
// are not the run's. The run's log lines and the window's texts are the program's own, in
// cleaning/texts.h (Windows-1251).
#pragma once

#include <string_view>

namespace varnholt::cli::texts {

inline constexpr std::string_view kProgram = "varnholt-clean";
inline constexpr std::string_view kWindowProgram = "varnholt";

inline constexpr std::string_view kHelpStart = R"(Usage: varnholt-clean [OPTION]... SAVE...
Clean each world SAVE of its broken spawn sections: keep the save as it is now
in NAME.bak beside it, write the cleaned copy to a temporary file, and put it in
the save's place in one step. SAVE is a path to a file named NAME.scp: NAME is
the file name up to its last dot, and scp may be in any letter case. The log
goes to standard output as it is made; every failure goes to standard error.

  -n, --check           only report what a run would drop; change nothing
  -q, --quiet           write nothing to standard output; failures still go to
                          standard error
      --ignore-missing  a SAVE with nothing at all at its name is no error: say
                          so (unless --quiet) and go on
      --progress        show a progress line on standard error even when it is
                          not a terminal
      --no-progress     never show the progress line
      --keep N          keep N backups: NAME.bak, and the N-1 newest it replaced
                          as NAME.YYYY-MM-DD_HHMMSS.bak (UTC, when replaced);
                          older ones go (default 1: NAME.bak alone, older ones
                          left as they are)
  -h, --help, /?        display this help and exit
      --version         output version information and exit

The save must not be open in the game server while it is cleaned. )";
// How a stop reaches the command: what the system sends, and the status it leaves.
#ifdef _WIN32
inline constexpr std::string_view kStopHelp = R"(Ctrl+C or
Ctrl+Break stops a run at its next block: the save stays as it was. Closing the
console window ends the program at once, which leaves the save as safe as any
kill; the next run tidies up.)";
#else
inline constexpr std::string_view kStopHelp = R"(SIGINT
(Ctrl+C) or SIGTERM stops a run at its next block: the save stays as it was.)";
#endif
// The exit statuses' words in --help, in the order of kExitStatuses (command/exit_status.h),
// which puts each after its number.
inline constexpr std::string_view kExitStatusHead = "\n\nExit status:\n";
inline constexpr std::string_view kExitDoneHelp =
    R"(every save cleaned (with --check: no save has a broken section); with
         --ignore-missing, a save with nothing at its name counts as cleaned)";
inline constexpr std::string_view kExitRefusedHelp =
    "a save could not be opened, or its name is not NAME.scp";
inline constexpr std::string_view kExitFailedHelp =
    R"(a run failed after it started (standard error says why, and that the
         save is unchanged or, if only the last flush failed, already replaced))";
inline constexpr std::string_view kExitFoundHelp = "with --check: broken sections were found";
inline constexpr std::string_view kExitUsageHelp = "bad usage";
#ifdef _WIN32
inline constexpr std::string_view kExitInterruptedHelp = "stopped by Ctrl+C or Ctrl+Break";
#else
inline constexpr std::string_view kExitInterruptedHelp = "stopped by SIGINT (Ctrl+C)";
inline constexpr std::string_view kExitTerminatedHelp = "stopped by SIGTERM";
#endif
inline constexpr std::string_view kHelpEnd =
    "With several saves, each one is handled in turn and the status is the highest.\n";

inline constexpr std::string_view kWindowHelp = R"(Usage: varnholt [SAVE]
Open the window that cleans a world save of its broken spawn sections, with SAVE
(a path, as a file manager's "Open with" gives it) in its path field. Nothing is
changed until the start button is pressed.

  -h, --help     display this help and exit
      --version  output version information and exit

Only the first argument counts: one that begins with '-' is an option (a SAVE
that does follows "--"), any other is the SAVE. The same run without a window,
for scripts and services: varnholt-clean (see varnholt-clean --help).
)";

// The window program's words where it finds no display, after its name.
inline constexpr std::string_view kNoDisplaySet =
    ": no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
inline constexpr std::string_view kNoDisplayOpened =
    ": no display found: Qt could not open one (its words are above)\n";
inline constexpr std::string_view kNoDisplayAfter =
    "The same run without a window: varnholt-clean SAVE (see varnholt-clean --help).\n";

// After the program's name and the version.
inline constexpr std::string_view kVersionRest = R"(
Copyright (C) 2026 The Varnholt developers.
License MIT: <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";

// Usage errors, around the argument they quote.
inline constexpr std::string_view kUnrecognized = "unrecognized option '--";
inline constexpr std::string_view kUnrecognizedWord = "unrecognized option '";
inline constexpr std::string_view kAmbiguous = "' is ambiguous";
inline constexpr std::string_view kOption = "option '--";
inline constexpr std::string_view kNoArgument = "' doesn't allow an argument";
inline constexpr std::string_view kKeepNeedsArgument = "option '--keep' requires an argument";
inline constexpr std::string_view kKeepInvalid = "invalid argument '";
inline constexpr std::string_view kKeepInvalidAfter = "' for '--keep': a count from 1 to ";
inline constexpr std::string_view kInvalidShort = "invalid option -- '";
inline constexpr std::string_view kMissingSave = "missing SAVE operand";
inline constexpr std::string_view kTryHelp = " --help' for more information.\n";

// Why a save was refused, where the system's words say less (see RefusalReason).
inline constexpr std::string_view kOpenToOthers =
    "refused as root: users other than root may write ";
inline constexpr std::string_view kOpenToOthersAfter =
    ", so any of them could put a link or another file under the run's names; run it as the "
    "folder's user (User= in a systemd unit), or let only root write there";
inline constexpr std::string_view kForeign = "refused: ";
inline constexpr std::string_view kForeignAfter =
    " is a symbolic link, or leads into a folder, of another user; run it as that user";
inline constexpr std::string_view kBusy = "another program holds it open for writing";
inline constexpr std::string_view kFolder = "a folder, not a file";
inline constexpr std::string_view kNotRegular = "not a regular file (a FIFO, socket or device)";
inline constexpr std::string_view kChanged = "it changed while it was being opened";
inline constexpr std::string_view kNoPermission = "no permission to open it";
inline constexpr std::string_view kCannotOpen = "cannot be opened";

// Lines about a save, after "varnholt-clean: SAVE".
inline constexpr std::string_view kNotASave = "not a save's name: its file name must end in .scp";
inline constexpr std::string_view kNoSuchSave = ": no such save, nothing to clean\n";
inline constexpr std::string_view kUntidy =
    "an older backup stays where it was, for the next run: ";
inline constexpr std::string_view kSameFile = ": the same file as ";
inline constexpr std::string_view kCleanedOnce = ", cleaned once\n";
inline constexpr std::string_view kNotBegun = "not cleaned: stopped before it was begun";
inline constexpr std::string_view kOutputLost = ": standard output: write error\n";
// A save's own process (root's runs of several saves) that did not end by itself.
inline constexpr std::string_view kChildStopped = "its run was stopped by a signal for ";
inline constexpr std::string_view kChildStoppedAfter = " s and was ended";
inline constexpr std::string_view kChildKilled = "its run was ended by signal ";

}  // namespace varnholt::cli::texts
