// How far a clean got in the save's folder, and how a failed one is taken back: the one
// state a run keeps of what it changed there. Only for the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cleaning/backups.h"
#include "cleaning/file_layer.h"

namespace varnholt {

// The stages of a clean, in the order it reaches them. Each leaves in the folder what the
// ones before it left and one thing more, which TakeBack undoes, from the last stage down;
// from the replace on nothing is undone. What a run removes of an interrupted run's
// leftovers needs no stage: nothing of that is put back.
enum class Stage : std::uint8_t {
  kOpened,      // the trial open: the folder and the save held, nothing changed
  kLocked,      // the save's lock held, until the run has let go of everything else
  kSetAside,    // the backup's name is free: the previous backup, if any, waits aside
  kBackupMade,  // a file of the run's at the backup's name, not yet found to be the save
  kBackedUp,    // the backup checked, and said in the log
  kCopying,     // the temporary file is the run's
  kReplacing,   // the replace was begun and never returned: it may have been done
  kReplaced,    // the save is the cleaned copy: the previous backup has had its day
  kRetired,     // the previous backup removed, or kept among the older ones
};

// What became of the backups once a failed clean was taken back, for the log's last line.
enum class Restored : std::uint8_t {
  kUntold,        // nothing the log said of them is undone
  kOwnRemoved,    // the backup the log said was made is gone again, and none was there before
  kPreviousBack,  // the previous backup is back under its name
  kPreviousAside  // the previous backup could not be put back: it waits at its aside name
};

struct CleanStage {
  Stage reached = Stage::kOpened;
  bool previous = false;  // there was a previous backup, and the clean set it aside
  Restored restored = Restored::kUntold;
};

// After a failure, puts the folder back as the clean found it, from stage.reached down:
// the temporary file and the backup the clean made go (a second name of the save, or a
// copy), and the previous backup takes its name again. Where the clean's backup cannot go,
// the previous one stays aside for the next run to put back; where the replace never
// returned, both stay for it to tidy up. Each stage steps down once its undo is done, so
// that a call that ran out of memory can be made again and goes on where it stopped.
void TakeBack(Folder& dir, const BackupFiles& files, const std::string& temp_file,
              CleanStage& stage);

// The log's line, after the one about the save, for what TakeBack did to the backups the log
// said the run changed, so that "Удалён старый" and "Создан" do not stand where it undid
// them: backup_name and aside_name are the backup's names framed for the log (LogName).
// Nothing where there is nothing to take back.
std::optional<std::string> RestoredLine(Restored restored, std::string_view backup_name,
                                        std::string_view aside_name);

}  // namespace varnholt
