// What becomes of the backup a run finds beside the save. The run sets it aside (at its
// aside name) while it works; once the save has been replaced it has had its day: removed,
// or, where the run keeps several, renamed to its generation's name, with the oldest beyond
// the count removed. An interrupted run's leftovers are put right before the next one
// begins.
#pragma once

#include <cstdint>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"

namespace varnholt {

struct BackupFiles {
  std::string folder;  // the save's folder, for the texts of a failure
  std::string base;    // the save's base name
  std::string backup;  // the backup's file in the folder
  std::string aside;   // where the previous backup waits
};

// Puts right what an interrupted run left of a previous backup set aside: put back where
// the backup's name is free (or only a second name of the save, save_id, which holds
// nothing the save does not: that run had not got as far as the replace), else, the
// backup's name taken by a real one, the aside one retired.
Status TidyAside(Folder& dir, const BackupFiles& files, std::uint64_t save_id, std::uint32_t keep);

// The previous backup, set aside, once the save has been replaced: removed, or with keep
// above 1 renamed to its generation's name and the generations beyond keep - 1 removed.
// A failed listing or rename ends it there; of the older generations every removal is
// tried, and the first that failed is told.
Status RetireAside(Folder& dir, const BackupFiles& files, std::uint32_t keep);

}  // namespace varnholt
