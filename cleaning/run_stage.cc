/*
 * Undoes a failed clean as a state machine run downwards, then words the result for the log.
 * TakeBack lowers stage.reached as it works and leaves its verdict in stage.restored, which
 * RestoredLine turns into text, so TakeBack has to come first.
 */
#include "cleaning/run_stage.h"

#include "cleaning/names.h"
#include "cleaning/slot_text.h"
#include "cleaning/texts.h"

namespace varnholt {

void TakeBack(Folder& dir, const BackupFiles& files, const std::string& temp_file,
              CleanStage& stage) {
  // From kCopying with a previous backup, the passes go kCopying, kBackedUp, kSetAside, kLocked;
  // restored becomes kOwnRemoved, then kPreviousBack if the rename succeeds.
  for (;;) {
    switch (stage.reached) {
      case Stage::kOpened:
      case Stage::kLocked:
      case Stage::kReplaced:
      case Stage::kRetired:
        return;
      case Stage::kReplacing:
        // Memory ran short in the replace, which may have been done: only the temporary
        // name goes.
        (void)dir.Delete(temp_file);
        return;
      case Stage::kCopying:
        (void)dir.Delete(temp_file);
        stage.reached = Stage::kBackedUp;
        break;
      case Stage::kBackedUp:
      case Stage::kBackupMade:
        // A backup already gone counts as deleted, so a repeated call gets past this step.
        if (const Status s = dir.Delete(files.backup);
            !s.ok() && s.kind() != ErrorKind::kNotFound) {
          if (stage.previous) stage.restored = Restored::kPreviousAside;  // its name is taken
          return;
        }
        // Tested before reached is lowered: from kBackupMade the log has not yet named the backup,
        // so restored stays kUntold.
        if (stage.reached == Stage::kBackedUp) stage.restored = Restored::kOwnRemoved;
        stage.reached = Stage::kSetAside;
        break;
      case Stage::kSetAside:
        if (stage.previous) {
          stage.restored = dir.Rename(files.aside, files.backup).ok() ? Restored::kPreviousBack
                                                                      : Restored::kPreviousAside;
        }
        stage.reached = Stage::kLocked;
        break;
    }
  }
}

std::optional<std::string> RestoredLine(Restored restored, std::string_view backup_name,
                                        std::string_view aside_name) {
  switch (restored) {
    case Restored::kUntold:
      break;
    case Restored::kOwnRemoved:
      return Fill<texts::kOwnBackupRemoved>(backup_name);
    case Restored::kPreviousBack:
      return Fill<texts::kPreviousBackupBack>(backup_name);
    case Restored::kPreviousAside:
      return Fill<texts::kPreviousBackupAside>(backup_name, aside_name);
  }
  // Only kUntold breaks out to here.
  return std::nullopt;
}

}  // namespace varnholt
