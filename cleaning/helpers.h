// The three text routines the run and the window are built from. Texts are byte strings;
// positions in comments count from 1 as users of the save format do.
#pragma once

#include <string>
#include <string_view>

#include "cleaning/file_layer.h"

namespace varnholt {

// Splits path at its first "." into folder (ending in separator, or empty), base name and
// extension (everything after that dot). Splitting at the first dot is deliberate: a dot
// in a folder name yields an extension that is not "scp", which keeps the start button off
// for such paths, so the backup can never be aimed outside the save's folder.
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

// The start-button rule: a path may be cleaned exactly when its extension is "scp"
// (byte for byte, so "SCP" does not count).
bool StartAllowed(std::string_view path, char separator = kFolderSeparator);

}  // namespace varnholt
