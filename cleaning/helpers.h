// The text routines the run and the window are built from: splitting a path, upper-casing,
// sorting a save's line into its form, and which paths are saves. Texts are byte strings;
// positions in comments count from 1 as users of the save format do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/file_layer.h"

namespace varnholt {

// Splits path at its first "." into folder (ending in separator, or empty), base name and
// extension (everything after that dot). Splitting at the first dot is deliberate: a dot
// in a folder name yields an extension that is not "scp", which keeps the start button off
// for such paths, so the backup can never be aimed outside the save's folder. This is the
// window's rule (SaveRule::kWindow); the command's splits the file name alone.
void SharePath(std::string_view path, std::string& folder, std::string& base, std::string& ext,
               char separator = kFolderSeparator);

// Upper-cases the 26 ASCII letters only; every other byte (Cyrillic included) is kept.
std::string UpCaseStr(std::string_view text);

// UpCaseStr(text) == upper, without building the upper-cased string.
bool EqualsUpCased(std::string_view text, std::string_view upper);

// Sorts one save line into empty, comment, section or KEY=VALUE form and splits it.
// Returns false for any other line. key and value are cleared when no form produces them,
// so a caller never sees values left over from an earlier call.
bool ExtractLine(std::string_view line, std::string& key, std::string& value, bool upcase);

// ExtractLine(line, key, value, true) && key == "MORE1", without building key and value:
// the spawn scan asks it of every line it looks at.
bool IsMore1Line(std::string_view line);

// Which paths a run takes for a save, and where its backup goes. Each face has its own:
enum class SaveRule {
  // The window's start button: the path split as SharePath splits it, at the first dot of
  // the whole path, and its extension exactly "scp" (byte for byte, so "SCP" does not
  // count, nor a path with a dot in a folder's name, "./" or "../").
  kWindow,
  // The command's, for the paths admins type: the file name (what follows the path's last
  // separator) split at its last dot, and its extension "scp" in any letter case.
  kCommand,
};

// The separators of a path: '/' alone, or '\' (with '/' too under the command's rule).
enum class PathStyle { kPosix, kWindows };
#if defined(_WIN32)
inline constexpr PathStyle kPlatformPathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kPlatformPathStyle = PathStyle::kPosix;
#endif

// The one gate between a path and a run. Splits path under rule into folder (ending in a
// separator, or empty for the current folder, or on Windows a drive, "X:", for that
// drive's current folder), base name and extension, and returns
// whether it names a save. The save's file in that folder is base + "." + ext, and its
// backup base + ".bak" beside it.
bool SplitSave(std::string_view path, SaveRule rule, std::string& folder, std::string& base,
               std::string& ext, PathStyle style = kPlatformPathStyle);

// A save's path as SplitSave splits it; the save's file in folder is base + "." + ext.
struct SavePath {
  std::string folder, base, ext;
};
// The same split as one value, for a path that names a save.
std::optional<SavePath> SplitSave(std::string_view path, SaveRule rule,
                                  PathStyle style = kPlatformPathStyle);

// SplitSave's answer alone.
bool IsSave(std::string_view path, SaveRule rule, PathStyle style = kPlatformPathStyle);

// A folder as SplitSave gives it, as the user wrote it, for a line that names it: without
// the separators that end it (but for a root's own, "/" or "C:\"), and "." for the current
// folder. A drive's current folder stays "X:".
std::string FolderAsGiven(std::string_view folder, PathStyle style = kPlatformPathStyle);

}  // namespace varnholt
