#include "command/options.h"

#include <array>

namespace varnholt::cli {
namespace {

enum class Opt { kCheck, kQuiet, kIgnoreMissing, kProgress, kNoProgress, kKeep, kHelp, kVersion };

struct LongOption {
  std::string_view name;
  Opt opt;
};

constexpr std::array<LongOption, 8> kLongOptions = {{
    {"check", Opt::kCheck},
    {"quiet", Opt::kQuiet},
    {"ignore-missing", Opt::kIgnoreMissing},
    {"progress", Opt::kProgress},
    {"no-progress", Opt::kNoProgress},
    {"keep", Opt::kKeep},
    {"help", Opt::kHelp},
    {"version", Opt::kVersion},
}};

std::optional<Opt> ShortOption(char c) {
  switch (c) {
    case 'n':
      return Opt::kCheck;
    case 'q':
      return Opt::kQuiet;
    case 'h':
      return Opt::kHelp;
    default:
      return std::nullopt;
  }
}

// The long option that name (without its "--") names exactly or as the prefix of exactly
// one option; else null, with the error to report.
const LongOption* FindLong(std::string_view name, std::string& error) {
  const LongOption* found = nullptr;
  int matches = 0;
  for (const LongOption& o : kLongOptions) {
    if (o.name == name) return &o;
    if (!name.empty() && o.name.starts_with(name)) {
      found = &o;
      ++matches;
    }
  }
  if (matches == 1) return found;
  error = matches == 0 ? "unrecognized option '--" + std::string(name) + "'"
                       : "option '--" + std::string(name) + "' is ambiguous";
  return nullptr;
}

// Applies opt; returns true when it ends the parsing (--help, --version).
bool Apply(Opt opt, Options& o) {
  switch (opt) {
    case Opt::kCheck:
      o.check = true;
      return false;
    case Opt::kQuiet:
      o.quiet = true;
      return false;
    case Opt::kIgnoreMissing:
      o.ignore_missing = true;
      return false;
    case Opt::kProgress:
      o.progress = ProgressMode::kOn;
      return false;
    case Opt::kNoProgress:
      o.progress = ProgressMode::kOff;
      return false;
    case Opt::kKeep:  // takes its argument in ParseArgs
      return false;
    case Opt::kHelp:
      o.action = Action::kHelp;
      return true;
    case Opt::kVersion:
      o.action = Action::kVersion;
      return true;
  }
  return false;
}

ParsedArgs Error(std::string why) { return {Options{}, std::move(why)}; }

// --keep's count: a whole number from 1 to kMostKept, in decimal.
constexpr std::uint32_t kMostKept = 1000;
std::optional<std::uint32_t> KeepCount(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n < 1 || n > kMostKept) return std::nullopt;
  return n;
}

}  // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
  Options o;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string_view a = arg;
    if (!options_ended && a == "/?") {
      // Never a save's name: on Windows no file can be named "?", and on POSIX "/?" has no
      // extension scp. So it means the same on both.
      if (Apply(Opt::kHelp, o)) return {o, std::nullopt};
    } else if (options_ended || a.size() < 2 || a[0] != '-') {
      o.saves.push_back(arg);  // "-" alone is a save's name, as in other GNU programs
    } else if (a == "--") {
      options_ended = true;
    } else if (a.starts_with("--")) {
      const std::string_view body = a.substr(2);
      const std::size_t eq = body.find('=');
      std::string error;
      const LongOption* opt = FindLong(body.substr(0, eq), error);
      if (opt == nullptr) return Error(error);
      if (opt->opt == Opt::kKeep) {
        std::string_view value;
        if (eq != std::string_view::npos) {
          value = body.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return Error("option '--keep' requires an argument");
        }
        const std::optional<std::uint32_t> n = KeepCount(value);
        if (!n) {
          return Error("invalid argument '" + std::string(value) +
                       "' for '--keep': a count from 1 to " + std::to_string(kMostKept));
        }
        o.keep = *n;
        continue;
      }
      if (eq != std::string_view::npos) {
        return Error("option '--" + std::string(opt->name) + "' doesn't allow an argument");
      }
      if (Apply(opt->opt, o)) return {o, std::nullopt};
    } else {
      for (const char c : a.substr(1)) {
        const std::optional<Opt> opt = ShortOption(c);
        if (!opt) return Error("invalid option -- '" + std::string(1, c) + "'");
        if (Apply(*opt, o)) return {o, std::nullopt};
      }
    }
  }
  if (o.saves.empty()) return Error("missing SAVE operand");
  return {o, std::nullopt};
}

// How a stop reaches the command: what the system sends, and the status it leaves.
#ifdef _WIN32
constexpr std::string_view kStopHelp = R"(Ctrl+C or
Ctrl+Break stops a run at its next block: the save stays as it was. Closing the
console window ends the program at once, which leaves the save as safe as any
kill; the next run tidies up.)";
constexpr std::string_view kStoppedStatus = R"(  130  stopped by Ctrl+C or Ctrl+Break
)";
#else
constexpr std::string_view kStopHelp = R"(SIGINT
(Ctrl+C) or SIGTERM stops a run at its next block: the save stays as it was.)";
constexpr std::string_view kStoppedStatus = R"(  130  stopped by SIGINT (Ctrl+C)
  143  stopped by SIGTERM
)";
#endif

std::string HelpText() {
  std::string help = R"(Usage: varnholt-clean [OPTION]... SAVE...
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
  help += kStopHelp;
  help += R"(

Exit status:
  0    every save cleaned (with --check: no save has a broken section); with
         --ignore-missing, a save with nothing at its name counts as cleaned
  1    a save could not be opened, or its name is not NAME.scp
  2    a run failed after it started (standard error says why, and that the
         save is unchanged or, if only the last flush failed, already replaced)
  3    with --check: broken sections were found
  64   bad usage
)";
  help += kStoppedStatus;
  help += "With several saves, each one is handled in turn and the status is the highest.\n";
  return help;
}

Action WindowAction(const std::vector<std::string>& args) {
  if (args.empty()) return Action::kRun;
  if (args.front() == "--help") return Action::kHelp;
  if (args.front() == "--version") return Action::kVersion;
  return Action::kRun;
}

std::string WindowHelpText() {
  return R"(Usage: varnholt [SAVE]
Open the window that cleans a world save of its broken spawn sections, with SAVE
(a path, as a file manager's "Open with" gives it) in its path field. Nothing is
changed until the start button is pressed.

  --help     display this help and exit
  --version  output version information and exit

Anything else on the command line is the path to open. The same run without a
window, for scripts and services: varnholt-clean (see varnholt-clean --help).
)";
}

std::string VersionText(std::string_view program) {
  return std::string(program) + " (Varnholt) " VARNHOLT_VERSION R"(
Copyright (C) 2026 The Varnholt developers.
License MIT: <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";
}

}  // namespace varnholt::cli
