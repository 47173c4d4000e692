// The names a run gives the files beside a save, every one of them made here: the backup,
// the temporary copy, the save's lock file, the previous backup set aside while the run
// works, and the older backups kept.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

inline constexpr std::string_view kTempSuffix = ".varnholt-tmp";
// The save's lock is a file beside it, not the save itself: the save is replaced by a rename
// while the run still needs the lock, and a run opening the save then would find the new
// file.
inline constexpr std::string_view kLockSuffix = ".varnholt-lock";
// Where the previous backup waits, beside its own name, until the save has been replaced: a
// run that fails or is stopped before then puts it back.
inline constexpr std::string_view kAsideSuffix = ".varnholt-old";

// The save's base name (see SplitSave) and extension give the save's file and its backup.
inline std::string SaveFileName(std::string_view base, std::string_view ext) {
  return std::string(base) + "." + std::string(ext);
}
inline std::string BackupFileName(std::string_view base) { return std::string(base) + ".bak"; }
// The file the cleaned copy is written to before it replaces save_file: derived from the
// save's name, so that the next run removes what an interrupted one left, and nothing else.
inline std::string TempFileName(std::string_view save_file) {
  return std::string(save_file) + std::string(kTempSuffix);
}
inline std::string LockFileName(std::string_view save_file) {
  return std::string(save_file) + std::string(kLockSuffix);
}
inline std::string AsideFileName(std::string_view backup_file) {
  return std::string(backup_file) + std::string(kAsideSuffix);
}
// A file on its way out on Windows, renamed so that its own name is free at once while
// another program still holds it: the run's process and a count make the name its own.
inline constexpr std::string_view kGoneSuffix = ".varnholt-gone-";
std::string GoneFileName(std::string_view name, unsigned long process, unsigned count);

// An older backup of the save whose base name is base, renamed so as it was replaced by a
// newer one at `when`: base.YYYY-MM-DD_HHMMSS.bak, in UTC, and for the nth of one second
// (n from 2 to kMostGenerationsASecond) base.YYYY-MM-DD_HHMMSS_n.bak. The names of one save
// sort as their times do, and keep the extension that Windows shows as a backup.
inline constexpr int kMostGenerationsASecond = 9;
std::string GenerationName(std::string_view base, std::chrono::system_clock::time_point when,
                           int n = 1);
// Whether name is such a name of base's, and nothing else.
bool IsGenerationOf(std::string_view base, std::string_view name);
// The name for base's backup replaced at `when` that sorts after every generation among
// names: `when`'s, or, where the clock is behind the newest (or more than
// kMostGenerationsASecond came in one second), the newest's second with the next n. Empty
// when there is none left.
std::string NextGenerationName(std::string_view base, std::chrono::system_clock::time_point when,
                               const std::vector<std::string>& names);

}  // namespace varnholt
