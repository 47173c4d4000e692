#include "cleaning/run.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/backups.h"
#include "cleaning/cp1251.h"
#include "cleaning/helpers.h"
#include "cleaning/lines.h"
#include "cleaning/log_name.h"
#include "cleaning/names.h"
#include "cleaning/reason.h"
#include "cleaning/run_files.h"
#include "cleaning/run_stage.h"
#include "cleaning/scan/scan.h"
#include "cleaning/slot_text.h"
#include "cleaning/stream.h"
#include "cleaning/stream_chunks.h"
#include "cleaning/texts.h"

namespace varnholt {
namespace {

using run_files::ContentHash;
using run_files::DiscardFile;
using run_files::HashedFile;
using run_files::WatchedFile;

constexpr std::size_t kVerifyChunk = std::size_t{1} << 20;
// The line for a broken section: its text and a line number.
constexpr std::size_t kLogLineRoom = 64;
static_assert(std::max(texts::kFoundRemoved.FixedSize(), texts::kFoundChecked.FixedSize()) +
                  kSlotNumberRoom <=
              kLogLineRoom);

// A step that failed: what could not be done, to which file, and why.
struct Failure {
  std::string_view step;
  std::string_view file;
  Status status;
  bool stopped = false;  // the watcher asked for it: the read "failed" at its request
};

class Cleaning final : private DropSink {
 public:
  // save: path as SplitSave splits it under options.rule; none where it names no save.
  Cleaning(std::string path, std::optional<SavePath> save, FileSystem& fs, WindowOps& window,
           const RunOptions& options)
      : path_(std::move(path)),
        fs_(fs),
        window_(window),
        options_(options),
        split_(save.value_or(SavePath{})),
        is_save_(save.has_value()) {
    // A scan that VARNHOLT_SCAN forces and that cannot run stops the program here, before
    // the run touches anything, rather than at the save's first buffer.
    (void)ActiveScanKernel();
    (void)ChunkCleaners({});  // so does a VARNHOLT_THREADS or VARNHOLT_CHUNK out of range
  }

  RunResult Execute();

 private:
  // Opens the save's folder and the save, and keeps both for the whole run: every later
  // step works in the folder found here, and the bytes cleaned are the file opened here.
  bool TrialOpen();
  // The run's files from the save's base name and extension.
  void NameFiles() {
    save_file_ = SaveFileName(split_.base, split_.ext);
    backup_file_ = BackupFileName(split_.base);
    temp_file_ = TempFileName(save_file_);
    aside_file_ = AsideFileName(backup_file_);
  }
  BackupFiles Backups() const { return {split_.folder, split_.base, backup_file_, aside_file_}; }
  bool Refuse(Status why) {
    refusal_ = std::move(why);
    return false;
  }
  // Clean, or for a check Check, with a failed allocation turned into a failed step.
  std::optional<Failure> Steps();
  // Lets go of the save and, after a failure, removes the run's own temporary file and
  // backup and puts the previous backup back.
  void Release(bool failed);
  // Everything after the trial open. Returns a failure, or nothing once the save has been
  // replaced by the cleaned copy.
  std::optional<Failure> Clean();
  // Fails unless the save is still the one the trial open found.
  std::optional<Failure> SaveUnchanged();
  // Fails unless the save, opened afresh, holds the bytes the cleaning read from it.
  std::optional<Failure> ReadAsItIs();
  std::optional<Failure> Changed();
  // The check: reads the save itself and reports its broken sections, changing nothing.
  std::optional<Failure> Check();
  // Cleans the reading file into out, telling the watcher how far it is.
  std::optional<Failure> CopyAll(ReadableFile& file, WritableFile& out);

  // The cleaner tells each drop when it is done with the buffer it found it in.
  void Dropped(std::int64_t header_line) override { LogDropped(header_line); }
  // Says, before anything changes, that the save has other names, which keep the original.
  void LogOtherNames();
  // Says what the cleaned copy could not take over from the save.
  void LogNotCarried(const std::vector<NotCarried>& lost);
  void LogDropped(std::int64_t header_line) {
    ++dropped_;
    // One of these per broken section: built on the stack, the text's pieces copied whole.
    char line[kLogLineRoom];
    const char* end = options_.check_only ? FillAt<texts::kFoundChecked>(line, header_line)
                                          : FillAt<texts::kFoundRemoved>(line, header_line);
    window_.AppendLog({line, static_cast<std::size_t>(end - line)});
  }

  std::optional<Failure> Fail(std::string_view step, std::string_view file, Status s) {
    return Failure{step, file, std::move(s)};
  }
  // Another run's hold is the save's; whatever else kept the lock file from being made
  // beside it, the user puts right in the folder.
  std::optional<Failure> LockFailed(const Status& s) {
    if (s.kind() == ErrorKind::kTaken || s.kind() == ErrorKind::kBusy) {
      return Fail(texts::kStepLock, save_name_, s);
    }
    folder_name_ = LogName(FolderAsGiven(split_.folder));
    return Fail(texts::kStepCreateInFolder, folder_name_, s);
  }
  std::optional<Failure> ReadFailed(const Status& s) {
    return Fail(texts::kStepRead, save_name_, s);
  }
  std::optional<Failure> WriteFailed(const Status& s) {
    return Fail(texts::kStepWrite, temp_name_, s);
  }
  std::optional<Failure> StreamFailed(const StreamEnd& end) {
    if (!end.read.ok()) return ReadFailed(end.read);
    if (!end.write.ok()) return WriteFailed(end.write);
    return std::nullopt;
  }

  std::string path_;
  FileSystem& fs_;
  WindowOps& window_;
  const RunOptions options_;

  SavePath split_;
  bool is_save_;
  // The run's files, by their names in the save's folder.
  std::string save_file_, backup_file_, temp_file_, aside_file_;
  std::string save_name_, backup_name_, temp_name_;  // framed for the log (LogName)
  std::string folder_name_;                          // the same, where a failure names it
  std::unique_ptr<Folder> dir_;
  std::unique_ptr<ReadableFile> save_;  // open from the trial open to the replace
  FileStamp stamp_;                     // the save's, as the run found it
  std::unique_ptr<SaveLock> lock_;
  CleanStage stage_;  // how far the clean got, which is all Release needs to take it back
  // Where the backup is a copy, the cleaning's reads are checked against the save opened
  // afresh: the copy and the cleaned save both come from reads of the one open file, and a
  // file system that returned other bytes than it holds (one seen: small files through a
  // FUSE FAT, once a second open of the file was closed) would make both of them wrong.
  // One of the file-system workarounds that docs/design.md lists.
  bool verify_read_ = false;
  ContentHash read_hash_;

  std::int64_t dropped_ = 0;
  Status refusal_;  // why the trial open failed
  Status untidy_;   // why an older backup stayed where it was
};

bool Cleaning::TrialOpen() {
  if (!is_save_) return false;  // the backup's name would not lie beside the save
  Result<std::unique_ptr<Folder>> dir = fs_.OpenFolder(split_.folder, options_.acting);
  if (!dir.ok()) return Refuse(dir.status());
  dir_ = std::move(dir.value());
  // A save typed by its short alias goes by its long name: the backup, the temporary file
  // and the lock beside it are the ones every run by that name finds.
  if (std::string stored = dir_->LongName(save_file_); stored != save_file_) {
    std::optional<SavePath> longer = SplitSave(split_.folder + stored, options_.rule);
    if (!longer) return false;
    split_ = std::move(*longer);
    NameFiles();
  }
  Result<std::unique_ptr<ReadableFile>> save = dir_->OpenForReading(save_file_);
  if (!save.ok()) return Refuse(save.status());
  save_ = std::move(save.value());
  Result<FileStamp> stamp = save_->Stamp();
  if (!stamp.ok()) return Refuse(stamp.status());
  stamp_ = stamp.value();
  return true;
}

RunResult Cleaning::Execute() {
  window_.Lock();
  NameFiles();
  if (!TrialOpen()) {
    save_.reset();
    dir_.reset();
    window_.ErrorBox(texts::kErrorCaption, texts::kCannotOpen);
    window_.Unlock();
    return {RunOutcome::kRefused, 0, refusal_, {}};
  }
  window_.ClearLog();

  save_name_ = LogName(save_file_);
  backup_name_ = LogName(backup_file_);
  temp_name_ = LogName(temp_file_);

  std::optional<Failure> failure = Steps();
  Release(failure.has_value());
  lock_.reset();
  dir_.reset();
  window_.Unlock();
  const RunOutcome outcome = !failure           ? RunOutcome::kDone
                             : failure->stopped ? RunOutcome::kStopped
                                                : RunOutcome::kFailed;
  if (options_.watcher != nullptr) options_.watcher->Ending(outcome);
  if (!failure) {
    if (!options_.check_only) window_.AppendLog(texts::kDone);
    window_.AppendLog(Fill<texts::kTotalBroken>(dropped_));
    return {outcome, dropped_, {}, untidy_};
  }
  const std::string_view signal =
      options_.watcher != nullptr ? options_.watcher->StopSignal() : std::string_view{};
  if (failure->stopped && !signal.empty()) {
    window_.AppendLog(Fill<texts::kStoppedBySignal>(signal));
  } else if (failure->stopped) {
    window_.AppendLog(texts::kStoppedByUser);
  } else {
    window_.AppendLog(Fill<texts::kFailed>(failure->step, failure->file,
                                           Reason(failure->status, options_.held_section_mib)));
  }
  if (stage_.reached >= Stage::kReplaced) {
    window_.AppendLog(Fill<texts::kReplacedUnsynced>(save_name_, backup_name_));
  } else {
    window_.AppendLog(Fill<texts::kSaveUnchanged>(save_name_));
    if (std::optional<std::string> line =
            RestoredLine(stage_.restored, backup_name_, LogName(aside_file_))) {
      window_.AppendLog(*line);
    }
  }
  return {outcome, dropped_, {}, {}};
}

// What the run holds is bounded, yet memory may still run short: a process under a limit, a
// machine short of it, the file layer's or a window's own allocations. Left to itself the
// exception would end the process with the temporary file and the lock file in place and
// nothing said. Caught here, once, what the steps held is freed by the time the handler runs,
// and the run ends as after any failed step.
std::optional<Failure> Cleaning::Steps() {
  try {
    return options_.check_only ? Check() : Clean();
  } catch (const std::bad_alloc&) {
    const std::string_view step =
        options_.check_only ? texts::kStepCheck.view() : texts::kStepClean.view();
    return Fail(step, save_name_, Status::NoMemory(path_));
  }
}

void Cleaning::Release(bool failed) {
  // Memory run short here must not end the process either, with the temporary file left:
  // one more try, as what the failed step held is free again by then, and it goes on from
  // the stage the first left.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // Once the save is the cleaned copy, the backup is the original: the previous one
      // has had its day, or joins the older ones kept.
      if (stage_.reached == Stage::kReplaced) {
        if (stage_.previous) {
          const Status retired = RetireAside(*dir_, Backups(), options_.keep);
          if (options_.keep > 1) untidy_ = retired;
        }
        stage_.reached = Stage::kRetired;
      }
      if (failed) TakeBack(*dir_, Backups(), temp_file_, stage_);
      if (save_) (void)save_->Close();
      save_.reset();
      return;
    } catch (const std::bad_alloc&) {
    }
  }
}

std::optional<Failure> Cleaning::Check() {
  LogOtherNames();
  window_.AppendLog(texts::kChecking);
  DiscardFile nowhere;
  if (std::optional<Failure> f = CopyAll(*save_, nowhere)) return f;
  // A count is only worth giving for the save as it was from the first byte to the last.
  return SaveUnchanged();
}

void Cleaning::LogOtherNames() {
  if (stamp_.links > 1) window_.AppendLog(Fill<texts::kOtherNames>(save_name_, stamp_.links - 1));
}

void Cleaning::LogNotCarried(const std::vector<NotCarried>& lost) {
  for (const NotCarried& n : lost) {
    std::string what;
    switch (n.what) {
      case Carried::kOwner:  // a line of its own
        window_.AppendLog(Fill<texts::kOwnerNotKept>(save_name_));
        continue;
      case Carried::kGroup:
        what = texts::kCarriedGroup.view();
        break;
      case Carried::kAcl:
        what = texts::kCarriedAcl.view();
        break;
      case Carried::kAttribute:
        what = texts::kCarriedAttribute.view();
        break;
      case Carried::kFlags:
        what = texts::kCarriedFlags.view();
        break;
      case Carried::kSecurity:
        what = texts::kCarriedSecurity.view();
        break;
      case Carried::kStream:
        what = n.detail.empty() ? texts::kCarriedStreams.view() : texts::kCarriedStream.view();
        break;
    }
    what += LogName(n.detail);
    window_.AppendLog(
        Fill<texts::kNotCarried>(save_name_, what, Reason(n.why, options_.held_section_mib)));
  }
}

std::optional<Failure> Cleaning::CopyAll(ReadableFile& file, WritableFile& out) {
  HashedFile hashed(file, read_hash_);
  WatchedFile watched(verify_read_ ? static_cast<ReadableFile&>(hashed) : file, options_.watcher,
                      stamp_.size);
  LineWriter writer(out);
  StreamOptions stream;
  stream.held_section_mib = options_.held_section_mib;
  std::optional<Failure> f = StreamFailed(CleanSave(watched, writer, *this, stream));
  if (!f) {
    if (Status s = writer.Flush(); !s.ok()) f = WriteFailed(s);
  }
  if (f) {
    f->stopped = watched.stopped();
  } else {
    watched.Finish();
  }
  return f;
}

// The steps of a clean, in order: each that changes the folder takes the run one Stage
// further, which is all Release needs to know to take it back after a failure.
std::optional<Failure> Cleaning::Clean() {
  // From its first change to its last (the removal of its own temporary file after a
  // failure included) the save is this run's alone: a second run would take the temporary
  // file for a leftover, and one of the two would rename the other's half-written copy over
  // the save.
  Result<std::unique_ptr<SaveLock>> lock = dir_->LockSave(save_file_);
  if (!lock.ok()) return LockFailed(lock.status());
  lock_ = std::move(lock.value());
  stage_.reached = Stage::kLocked;
  // A run that held the save until a moment ago may have replaced it since the trial open;
  // cleaning its result again would put the cleaned copy in place of the original backup.
  if (std::optional<Failure> f = SaveUnchanged()) return f;
  LogOtherNames();

  // A temporary file of ours can only be left over from an interrupted run.
  if (Status s = dir_->Delete(temp_file_); !s.ok() && s.kind() != ErrorKind::kNotFound) {
    return Fail(texts::kStepDeleteTemp, temp_name_, s);
  }
  if (Status s = TidyAside(*dir_, Backups(), stamp_.file_id, options_.keep); !s.ok()) {
    return Fail(texts::kStepDeleteOld, backup_name_, s);
  }
  // The previous backup only steps aside: it goes for good once the save is replaced.
  if (Status s = dir_->Rename(backup_file_, aside_file_); s.ok()) {
    stage_.previous = true;
  } else if (s.kind() != ErrorKind::kNotFound) {
    return Fail(texts::kStepDeleteOld, backup_name_, s);
  }
  stage_.reached = Stage::kSetAside;
  window_.AppendLog(Fill<texts::kDeletedOld>(backup_name_));

  // The save never leaves its name: the backup is a second name for the file the run has
  // open, or a copy of it.
  if (Status s = dir_->MakeBackup(*save_, save_file_, backup_file_); !s.ok()) {
    // Only where the name was taken did the run make nothing there: a second name that
    // failed its check after the link is the run's to take away again.
    if (s.kind() != ErrorKind::kExists) stage_.reached = Stage::kBackupMade;
    return Fail(texts::kStepBackup, backup_name_, s);
  }
  stage_.reached = Stage::kBackupMade;
  Result<FileStamp> made = dir_->Stamp(backup_file_);
  if (!made.ok()) return Fail(texts::kStepBackup, backup_name_, made.status());
  if (Status s = dir_->Sync(); !s.ok()) return Fail(texts::kStepSyncFolder, save_name_, s);
  // A second name changes the file's ctime and its count of names, and nothing else may
  // have changed. Nor its identity, but on an overlay, whose link shows the open file by
  // new numbers (see PosixFolder::MakeBackup); the backup, checked there to be the open
  // file, shows the same.
  Result<FileStamp> linked = save_->Stamp();
  if (!linked.ok()) return Fail(texts::kStepCheck, save_name_, linked.status());
  verify_read_ = made.value().file_id != linked.value().file_id;
  FileStamp expected = stamp_;
  expected.ctime_ns = linked.value().ctime_ns;
  expected.links = linked.value().links;
  if (!verify_read_) expected.file_id = linked.value().file_id;
  if (!(linked.value() == expected)) return Changed();
  stamp_ = linked.value();
  stage_.reached = Stage::kBackedUp;
  window_.AppendLog(Fill<texts::kCreated>(backup_name_));

  Result<std::unique_ptr<WritableFile>> out = dir_->CreateNew(temp_file_, save_.get());
  if (!out.ok()) return Fail(texts::kStepCreateTemp, temp_name_, out.status());
  stage_.reached = Stage::kCopying;

  window_.AppendLog(texts::kChecking);
  if (std::optional<Failure> f = CopyAll(*save_, *out.value())) return f;
  if (Status s = out.value()->Sync(); !s.ok()) return Fail(texts::kStepSync, temp_name_, s);
  if (Status s = out.value()->Close(); !s.ok()) return Fail(texts::kStepClose, temp_name_, s);
  const std::vector<NotCarried> lost = out.value()->NotCarriedOver();

  // Someone else wrote the save meanwhile: their version must not be overwritten.
  if (std::optional<Failure> f = SaveUnchanged()) return f;
  if (verify_read_) {
    if (std::optional<Failure> f = ReadAsItIs()) return f;
  }

  stage_.reached = Stage::kReplacing;
  if (const Status s = dir_->Replace(temp_file_, save_file_, *save_); !s.ok()) {
    // Too late to put the old file back: the log must not say the save is unchanged.
    stage_.reached = s.kind() == ErrorKind::kChangedAtReplace ? Stage::kReplaced : Stage::kCopying;
    return Fail(texts::kStepReplace, save_name_, s);
  }
  stage_.reached = Stage::kReplaced;
  if (Status s = dir_->Sync(); !s.ok()) return Fail(texts::kStepSyncFolder, save_name_, s);
  LogNotCarried(lost);
  return std::nullopt;
}

std::optional<Failure> Cleaning::ReadAsItIs() {
  Result<std::unique_ptr<ReadableFile>> again = dir_->OpenForReading(save_file_);
  if (!again.ok()) return Fail(texts::kStepCheck, save_name_, again.status());
  ContentHash hash;
  std::unique_ptr<char[]> buf(new char[kVerifyChunk]);
  for (;;) {
    Result<std::size_t> got = again.value()->Read(buf.get(), kVerifyChunk);
    if (!got.ok()) return Fail(texts::kStepCheck, save_name_, got.status());
    if (got.value() == 0) break;
    hash.Add(buf.get(), got.value());
  }
  (void)again.value()->Close();
  if (hash.Value() != read_hash_.Value()) {
    return Fail(texts::kStepRead, save_name_, Status::Error(ErrorKind::kIo, 0, path_));
  }
  return std::nullopt;
}

std::optional<Failure> Cleaning::Changed() {
  return Fail(texts::kStepCheck, save_name_, Status::Changed(path_));
}

std::optional<Failure> Cleaning::SaveUnchanged() {
  // Both the file the run has open and the file the save's name stands for now.
  Result<FileStamp> held = save_->Stamp();
  if (!held.ok()) return Fail(texts::kStepCheck, save_name_, held.status());
  if (!(held.value() == stamp_)) return Changed();
  Result<FileStamp> named = dir_->Stamp(save_file_);
  if (!named.ok()) return Fail(texts::kStepCheck, save_name_, named.status());
  if (!(named.value() == stamp_)) return Changed();
  return std::nullopt;
}

}  // namespace

std::string TempPathFor(std::string_view save_path) { return TempFileName(save_path); }

RunOutcome CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window) {
  return CleaningRun(path, fs, window, RunOptions{}).outcome;
}

RunResult CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window,
                      const RunOptions& options) {
  return Cleaning(std::string(path), SplitSave(path, options.rule), fs, window, options).Execute();
}

RunResult CleaningRun(const SavePath& save, FileSystem& fs, WindowOps& window,
                      const RunOptions& options) {
  return Cleaning(save.folder + SaveFileName(save.base, save.ext), save, fs, window, options)
      .Execute();
}

}  // namespace varnholt
