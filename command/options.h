// The command line of varnholt-clean, parsed as GNU programs parse theirs: short options
// may be bundled (-nq), long ones abbreviated to any unambiguous prefix (--che), options
// may come before or after the saves, and "--" ends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::cli {

enum class Action { kRun, kHelp, kVersion };
enum class ProgressMode { kAuto, kOn, kOff };  // kAuto: when standard error is a terminal

struct Options {
  Action action = Action::kRun;
  bool check = false;
  bool quiet = false;
  // A SAVE with nothing at its name is no error (see CommandMain).
  bool ignore_missing = false;
  ProgressMode progress = ProgressMode::kAuto;
  // How many backups a run that replaced its save leaves (see RunOptions::keep).
  std::uint32_t keep = 1;
  std::vector<std::string> saves;
};

struct ParsedArgs {
  Options options;
  // Set when the command line is not one the command takes: the one-line reason, without
  // the program's name. Nothing may be touched then.
  std::optional<std::string> error;
};

// args are the arguments after the program's name. --help and --version act where they
// stand, as in GNU programs: "--help --bogus" shows the help, "--bogus --help" is an error.
// "/?", the whole argument, is --help, as Windows users ask for it.
[[nodiscard]] ParsedArgs ParseArgs(const std::vector<std::string>& args);

// The text --help prints, and --version's (of the program named, varnholt-clean or varnholt).
std::string HelpText();
std::string VersionText(std::string_view program = "varnholt-clean");

// The window program's command line, of which only the first argument counts: "-h" or
// "--help" asks for the help, "--version" for the version (both may be abbreviated, as the
// command's), with no window; "--" makes the next argument the path, whatever it starts
// with; an argument that starts with "-" and one character or with "--" is a bad option.
// One that starts with "-" and a word (-platform, -style) is the toolkit's while
// toolkit_options says the toolkit has yet to take its options from the line, and a bad
// option once it has. Anything else ("-" too) is the path to open.
struct WindowArgs {
  Action action = Action::kRun;
  // Set for a bad option: the one-line reason, without the program's name.
  std::optional<std::string> error;
  // What to open, if anything.
  std::optional<std::string> path;
};
[[nodiscard]] WindowArgs ParseWindowArgs(const std::vector<std::string>& args,
                                         bool toolkit_options);
std::string WindowHelpText();

}  // namespace varnholt::cli
