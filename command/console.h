// What the command needs of its platform: its two output streams and a console's Ctrl+C.
// One implementation per OS (console_posix.cc, console_win32.cc); the entry points
// (main_posix.cc, main_win32.cc) hand the arguments to CommandMain as UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command/options.h"

namespace varnholt::cli {

// Standard output or standard error. All text is UTF-8.
class Stream {
 public:
  virtual ~Stream() = default;
  // True when a person reads the stream on a terminal (on Windows, a console).
  virtual bool IsTerminal() = 0;
  // The terminal's width in columns, or 0 when unknown (or not a terminal).
  virtual int Columns() = 0;
  // Writes text; a Windows console gets it as UTF-16, anything else as UTF-8 bytes. A write
  // that fails is dropped: the save's fate never hangs on its log's reader.
  virtual void Write(std::string_view utf8) = 0;
  // Hands what Write buffered to the system.
  virtual void Flush() = 0;
  // True once a write was lost for a reason other than its reader going away (a full disk,
  // say), so that the command can say its log is incomplete.
  virtual bool Failed() const { return false; }
};

Stream& StandardOutput();
Stream& StandardError();

// Makes Ctrl+C and the stop signals (SIGINT and SIGTERM; Ctrl+Break on Windows) ask for a
// stop instead of ending the program at once; a second one ends it.
void InstallStopHandlers();
// Starts a thread for work that no stop signal must interrupt: on POSIX the stop signals are
// blocked in it, so that they reach the main thread alone, and a second one ends the
// program there. A process at its limit of threads gets none: an empty std::thread, and work
// is not done.
std::thread StartHelperThread(std::function<void()> work);

// True once a stop has been asked for.
bool StopWasRequested();
// The exit status of a command that a stop ended: on POSIX 128 plus the number of the
// signal that asked for it (130 for SIGINT, 143 for SIGTERM), as a shell shows a program
// that the signal ended; on Windows 130, for Ctrl+C and Ctrl+Break alike.
int StoppedExitStatus();
// The name of the signal that asked for the stop where it was not the user's Ctrl+C
// ("SIGTERM"), else empty.
std::string_view StopSignalName();

// Runs work, the handling of one of several saves, apart from the others where the
// platform calls for it, and returns its status, or -1 when it ended without one, with
// *why saying how it ended (English). On POSIX as root each save gets a process of its
// own: a run there gives up root for good to act as its folder's owner, and the next save
// may be another user's. That user may then stop or kill the process: one that stays
// stopped for kMostStoppedSeconds in all is ended, so that no owner holds up the others'
// saves. A stop asked for meanwhile is passed on to it.
int RunApart(const std::function<int()>& work, std::string* why);
inline constexpr int kMostStoppedSeconds = 10;

// True when nothing at all is at path, as lstat tells (on Windows, GetFileAttributesW): no
// file, folder or link, nor a folder on the way to it. A link to nowhere is something. Asked
// with the caller's rights: the command trusts it only once the run, with the rights it
// works with, did not find the save either.
bool NothingAt(const std::string& path);

// What file path stands for now (its device and inode, or its volume and file index), links
// followed; empty when there is none to be had. Two spellings of one file give the same.
std::string FileIdentity(const std::string& path);

// The command proper, given its arguments after the program's name, as UTF-8.
int CommandMain(const std::vector<std::string>& args);

// For the window program's entry point, before it makes a window, with its arguments as
// ParseWindowArgs read them: when they ask for its help or version, prints that to standard
// output; for a bad option says so on standard error, with the status of bad usage (64, as
// the command's); and returns the exit status. Else returns nothing: the window opens.
std::optional<int> WindowAbout(const WindowArgs& args);

}  // namespace varnholt::cli
