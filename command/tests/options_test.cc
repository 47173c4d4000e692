#include "command/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnholt::cli {
namespace {

using Args = std::vector<std::string>;
constexpr auto kAuto = ProgressMode::kAuto;
constexpr auto kOn = ProgressMode::kOn;
constexpr auto kOff = ProgressMode::kOff;

struct Good {
  Args args;
  Action action;
  bool check, quiet;
  ProgressMode progress;
  Args saves;
};

TEST(ParseArgs, TakesEachOptionAndCombination) {
  const Action run = Action::kRun;
  const Good table[] = {
      {{"w.scp"}, run, false, false, kAuto, {"w.scp"}},
      {{"a.scp", "b.scp", "c.scp"}, run, false, false, kAuto, {"a.scp", "b.scp", "c.scp"}},
      {{"-n", "w.scp"}, run, true, false, kAuto, {"w.scp"}},
      {{"--check", "w.scp"}, run, true, false, kAuto, {"w.scp"}},
      {{"-q", "w.scp"}, run, false, true, kAuto, {"w.scp"}},
      {{"--quiet", "w.scp"}, run, false, true, kAuto, {"w.scp"}},
      {{"-nq", "w.scp"}, run, true, true, kAuto, {"w.scp"}},
      {{"-qn", "w.scp"}, run, true, true, kAuto, {"w.scp"}},
      {{"--progress", "w.scp"}, run, false, false, kOn, {"w.scp"}},
      {{"--no-progress", "w.scp"}, run, false, false, kOff, {"w.scp"}},
      {{"--progress", "--no-progress", "w.scp"}, run, false, false, kOff, {"w.scp"}},
      {{"--no-progress", "--progress", "w.scp"}, run, false, false, kOn, {"w.scp"}},
      // Options after the saves, as GNU programs take them.
      {{"a.scp", "-n", "b.scp", "--quiet"}, run, true, true, kAuto, {"a.scp", "b.scp"}},
      // Unambiguous prefixes of long options.
      {{"--che", "--q", "--pro", "w.scp"}, run, true, true, kOn, {"w.scp"}},
      {{"--no", "w.scp"}, run, false, false, kOff, {"w.scp"}},
      // "--" ends the options; "-" alone is a name.
      {{"--", "-n", "--help"}, run, false, false, kAuto, {"-n", "--help"}},
      {{"-q", "--", "--", "w.scp"}, run, false, true, kAuto, {"--", "w.scp"}},
      {{"-"}, run, false, false, kAuto, {"-"}},
      // --help and --version act where they stand, saves or none.
      {{"--help"}, Action::kHelp, false, false, kAuto, {}},
      {{"-h"}, Action::kHelp, false, false, kAuto, {}},
      {{"--he"}, Action::kHelp, false, false, kAuto, {}},
      {{"-qh", "--bogus"}, Action::kHelp, false, true, kAuto, {}},
      {{"w.scp", "--version", "--help"}, Action::kVersion, false, false, kAuto, {"w.scp"}},
      {{"--v"}, Action::kVersion, false, false, kAuto, {}},
      // "/?" as Windows users ask for help, but only as a whole argument before "--".
      {{"/?"}, Action::kHelp, false, false, kAuto, {}},
      {{"-q", "/?", "--bogus"}, Action::kHelp, false, true, kAuto, {}},
      {{"w.scp", "/?"}, Action::kHelp, false, false, kAuto, {"w.scp"}},
      {{"--", "/?"}, run, false, false, kAuto, {"/?"}},
      {{"/?/", "/??", "?"}, run, false, false, kAuto, {"/?/", "/??", "?"}},
  };
  for (const Good& row : table) {
    std::string where;
    for (const std::string& a : row.args) where += " " + a;
    SCOPED_TRACE("args:" + where);
    const ParsedArgs p = ParseArgs(row.args);
    ASSERT_FALSE(p.error.has_value()) << *p.error;
    EXPECT_EQ(p.options.action, row.action);
    EXPECT_EQ(p.options.check, row.check);
    EXPECT_EQ(p.options.quiet, row.quiet);
    EXPECT_EQ(p.options.progress, row.progress);
    EXPECT_EQ(p.options.saves, row.saves);
  }
}

TEST(ParseArgs, IgnoreMissingIsAnOptionOfItsOwn) {
  const struct {
    Args args;
    bool ignore_missing;
  } table[] = {
      {{"w.scp"}, false},
      {{"-nq", "w.scp"}, false},
      {{"--ignore-missing", "w.scp"}, true},
      {{"w.scp", "--ig"}, true},
      {{"-q", "--ignore-missing", "a.scp", "b.scp"}, true},
      {{"--", "--ignore-missing", "w.scp"}, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.args.front());
    const ParsedArgs p = ParseArgs(row.args);
    ASSERT_FALSE(p.error.has_value()) << *p.error;
    EXPECT_EQ(p.options.ignore_missing, row.ignore_missing);
    EXPECT_EQ(p.options.action, Action::kRun);
  }
}

TEST(ParseArgs, KeepTakesACountAsItsOwnArgumentOrAfterAnEqualsSign) {
  const struct {
    Args args;
    std::uint32_t keep;
    Args saves;
  } table[] = {
      {{"w.scp"}, 1, {"w.scp"}},
      {{"--keep", "3", "w.scp"}, 3, {"w.scp"}},
      {{"--keep=7", "w.scp"}, 7, {"w.scp"}},
      {{"w.scp", "--ke", "1000"}, 1000, {"w.scp"}},
      {{"--keep", "2", "--keep=5", "w.scp"}, 5, {"w.scp"}},
      // Its argument is never a save, even one that looks like it.
      {{"--keep", "4", "4.scp"}, 4, {"4.scp"}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.args.front());
    const ParsedArgs p = ParseArgs(row.args);
    ASSERT_FALSE(p.error.has_value()) << *p.error;
    EXPECT_EQ(p.options.keep, row.keep);
    EXPECT_EQ(p.options.saves, row.saves);
  }
}

TEST(ParseArgs, RefusesBadUsageWithOneLine) {
  const struct {
    Args args;
    std::string error;
  } table[] = {
      {{}, "missing SAVE operand"},
      {{"-n"}, "missing SAVE operand"},
      {{"-q", "--progress", "--"}, "missing SAVE operand"},
      {{"-x", "w.scp"}, "invalid option -- 'x'"},
      {{"-nxq", "w.scp"}, "invalid option -- 'x'"},
      {{"-V", "w.scp"}, "invalid option -- 'V'"},
      {{"--bogus", "w.scp"}, "unrecognized option '--bogus'"},
      {{"--checks", "w.scp"}, "unrecognized option '--checks'"},
      {{"--=x", "w.scp"}, "unrecognized option '--'"},
      {{"--check=yes", "w.scp"}, "option '--check' doesn't allow an argument"},
      {{"--he=1"}, "option '--help' doesn't allow an argument"},
      {{"--ignore-missing=yes", "w.scp"}, "option '--ignore-missing' doesn't allow an argument"},
      {{"--bogus", "/?"}, "unrecognized option '--bogus'"},
      {{"w.scp", "--keep"}, "option '--keep' requires an argument"},
      {{"--keep=0", "w.scp"}, "invalid argument '0' for '--keep': a count from 1 to 1000"},
      {{"--keep", "1001", "w.scp"}, "invalid argument '1001' for '--keep': a count from 1 to 1000"},
      {{"--keep", "-3", "w.scp"}, "invalid argument '-3' for '--keep': a count from 1 to 1000"},
      {{"--keep=", "w.scp"}, "invalid argument '' for '--keep': a count from 1 to 1000"},
      {{"--keep", "w.scp"}, "invalid argument 'w.scp' for '--keep': a count from 1 to 1000"},
      // An error before --help wins, as it would in getopt's order.
      {{"--bogus", "--help"}, "unrecognized option '--bogus'"},
  };
  for (const auto& row : table) {
    std::string where;
    for (const std::string& a : row.args) where += " " + a;
    SCOPED_TRACE("args:" + where);
    const ParsedArgs p = ParseArgs(row.args);
    ASSERT_TRUE(p.error.has_value());
    EXPECT_EQ(*p.error, row.error);
    EXPECT_EQ(p.error->find('\n'), std::string::npos);
  }
}

// The window program's command line: its first argument asks for the help or the version,
// is a bad option, is the toolkit's (until the toolkit has taken its own), or is the path
// to open. Later arguments never count.
TEST(ParseWindowArgs, TheFirstArgumentIsAnOptionOrThePathToOpen) {
  const std::optional<std::string> none;
  const struct {
    std::vector<std::string> args;
    bool toolkit_options;
    Action action;
    std::optional<std::string> path, error;
  } rows[] = {
      {{}, true, Action::kRun, none, none},
      {{"--help"}, true, Action::kHelp, none, none},
      {{"-h"}, false, Action::kHelp, none, none},
      {{"--he"}, true, Action::kHelp, none, none},
      {{"--version"}, true, Action::kVersion, none, none},
      {{"--v"}, false, Action::kVersion, none, none},
      {{"--help", "w.scp"}, true, Action::kHelp, none, none},
      {{"w.scp"}, true, Action::kRun, "w.scp", none},
      {{"w.scp", "--help"}, true, Action::kRun, "w.scp", none},
      {{"w.scp", "--bogus"}, false, Action::kRun, "w.scp", none},
      {{"/?"}, true, Action::kRun, "/?", none},
      {{"-"}, true, Action::kRun, "-", none},
      {{"--", "-w.scp"}, true, Action::kRun, "-w.scp", none},
      {{"--", "--help"}, true, Action::kRun, "--help", none},
      {{"--"}, true, Action::kRun, none, none},
      {{"--bogus"}, true, Action::kRun, none, "unrecognized option '--bogus'"},
      {{"--bogus", "w.scp"}, false, Action::kRun, none, "unrecognized option '--bogus'"},
      {{"--help=1"}, true, Action::kRun, none, "option '--help' doesn't allow an argument"},
      {{"--check"}, true, Action::kRun, none, "unrecognized option '--check'"},  // the command's
      {{"-V"}, true, Action::kRun, none, "invalid option -- 'V'"},
      {{"-q", "w.scp"}, true, Action::kRun, none, "invalid option -- 'q'"},
      // A dash and a word: Qt's (-platform, -style) until Qt has taken its own.
      {{"-platform", "offscreen", "w.scp"}, true, Action::kRun, none, none},
      {{"-bogus"}, false, Action::kRun, none, "unrecognized option '-bogus'"},
      {{"-hx"}, false, Action::kRun, none, "unrecognized option '-hx'"},
  };
  for (const auto& row : rows) {
    std::string where;
    for (const std::string& a : row.args) where += " " + a;
    SCOPED_TRACE("args:" + where + (row.toolkit_options ? " (toolkit options ahead)" : ""));
    const WindowArgs w = ParseWindowArgs(row.args, row.toolkit_options);
    EXPECT_EQ(w.action, row.action);
    EXPECT_EQ(w.path, row.path);
    EXPECT_EQ(w.error, row.error);
  }
}

// Each system's help speaks of what that system sends to stop a program, and of the
// status a stop leaves there.
TEST(HelpText, SpeaksOfTheStopsItsSystemSends) {
  const std::string help = HelpText();
#ifdef _WIN32
  const std::vector<std::string> said = {"Ctrl+C", "Ctrl+Break", "Closing the\nconsole window",
                                         "\n  130  stopped by Ctrl+C or Ctrl+Break\n"};
  const std::vector<std::string> unsaid = {"SIG", "143"};
#else
  const std::vector<std::string> said = {"SIGINT (Ctrl+C)", "SIGTERM",
                                         "\n  130  stopped by SIGINT (Ctrl+C)\n",
                                         "\n  143  stopped by SIGTERM\n"};
  const std::vector<std::string> unsaid = {"Ctrl+Break", "console"};
#endif
  for (const std::string& s : said) EXPECT_NE(help.find(s), std::string::npos) << s;
  for (const std::string& s : unsaid) EXPECT_EQ(help.find(s), std::string::npos) << s;
}

TEST(HelpText, NamesEveryOptionAndExitStatus) {
  const std::string help = HelpText();
  for (const char* s :
       {"Usage: varnholt-clean [OPTION]... SAVE...", "-n, --check", "-q, --quiet",
        "--ignore-missing", "/?", "--progress", "--no-progress", "--keep N", "-h, --help",
        "--version", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  64 ", "\n  130 "}) {
    EXPECT_NE(help.find(s), std::string::npos) << s;
  }
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

// As GNU programs print it: the version, then who holds the copyright and under what licence.
TEST(VersionText, ShowsVersionCopyrightAndLicence) {
  const std::string expected = std::string("varnholt-clean (Varnholt) ") + VARNHOLT_VERSION + R"(
Copyright (C) 2026 The Varnholt developers.
License MIT: <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";
  EXPECT_EQ(VersionText(), expected);
}

}  // namespace
}  // namespace varnholt::cli
