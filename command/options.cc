#include "command/options.h"

#include <array>
#include <string>

#include "command/exit_status.h"
#include "command/texts.h"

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

// The window program's.
constexpr std::array<LongOption, 2> kWindowOptions = {{
    {"help", Opt::kHelp},
    {"version", Opt::kVersion},
}};

// The long option that name (without its "--") names exactly or as the prefix of exactly
// one of options; else null, with the error to report.
template <std::size_t N>
const LongOption* FindLong(const std::array<LongOption, N>& options, std::string_view name,
                           std::string& error) {
  const LongOption* found = nullptr;
  int matches = 0;
  for (const LongOption& o : options) {
    if (o.name == name) return &o;
    if (!name.empty() && o.name.starts_with(name)) {
      found = &o;
      ++matches;
    }
  }
  if (matches == 1) return found;
  error = matches == 0
              ? std::string(texts::kUnrecognized) + std::string(name) + "'"
              : std::string(texts::kOption) + std::string(name) + std::string(texts::kAmbiguous);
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
      const LongOption* opt = FindLong(kLongOptions, body.substr(0, eq), error);
      if (opt == nullptr) return Error(error);
      if (opt->opt == Opt::kKeep) {
        std::string_view value;
        if (eq != std::string_view::npos) {
          value = body.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return Error(std::string(texts::kKeepNeedsArgument));
        }
        const std::optional<std::uint32_t> n = KeepCount(value);
        if (!n) {
          return Error(std::string(texts::kKeepInvalid) + std::string(value) +
                       std::string(texts::kKeepInvalidAfter) + std::to_string(kMostKept));
        }
        o.keep = *n;
        continue;
      }
      if (eq != std::string_view::npos) {
        return Error(std::string(texts::kOption) + std::string(opt->name) +
                     std::string(texts::kNoArgument));
      }
      if (Apply(opt->opt, o)) return {o, std::nullopt};
    } else {
      for (const char c : a.substr(1)) {
        const std::optional<Opt> opt = ShortOption(c);
        if (!opt) return Error(std::string(texts::kInvalidShort) + std::string(1, c) + "'");
        if (Apply(*opt, o)) return {o, std::nullopt};
      }
    }
  }
  if (o.saves.empty()) return Error(std::string(texts::kMissingSave));
  return {o, std::nullopt};
}

std::string HelpText() {
  std::string help(texts::kHelpStart);
  help += texts::kStopHelp;
  help += texts::kExitStatusHead;
  for (const ExitStatusHelp& e : kExitStatuses) {
    std::string number = std::to_string(e.status);
    number.resize(5, ' ');
    help += "  " + number + std::string(e.what) + "\n";
  }
  help += texts::kHelpEnd;
  return help;
}

WindowArgs ParseWindowArgs(const std::vector<std::string>& args, bool toolkit_options) {
  WindowArgs w;
  if (args.empty()) return w;
  const std::string_view a = args.front();
  if (a == "--") {
    if (args.size() > 1) w.path = args[1];
  } else if (a.size() < 2 || a[0] != '-') {
    w.path = args.front();
  } else if (a.starts_with("--")) {
    const std::string_view body = a.substr(2);
    const std::size_t eq = body.find('=');
    std::string error;
    if (const LongOption* opt = FindLong(kWindowOptions, body.substr(0, eq), error); !opt) {
      w.error = error;
    } else if (eq != std::string_view::npos) {
      w.error =
          std::string(texts::kOption) + std::string(opt->name) + std::string(texts::kNoArgument);
    } else {
      w.action = opt->opt == Opt::kHelp ? Action::kHelp : Action::kVersion;
    }
  } else if (a == "-h") {
    w.action = Action::kHelp;
  } else if (a.size() == 2) {
    w.error = std::string(texts::kInvalidShort) + std::string(1, a[1]) + "'";
  } else if (!toolkit_options) {
    w.error = std::string(texts::kUnrecognizedWord) + std::string(a) + "'";
  }
  return w;
}

std::string WindowHelpText() { return std::string(texts::kWindowHelp); }

std::string VersionText(std::string_view program) {
  return std::string(program) + " (Varnholt) " VARNHOLT_VERSION + std::string(texts::kVersionRest);
}

}  // namespace varnholt::cli
