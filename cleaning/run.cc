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
#include "cleaning/names.h"
#include "cleaning/reason.h"
#include "cleaning/run_files.h"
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
};

class Cleaning final : private DropSink {
 public:
  Cleaning(std::string_view path, FileSystem& fs, WindowOps& window, const RunOptions& options)
      : path_(path), fs_(fs), window_(window), options_(options) {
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
    save_file_ = SaveFileName(base_, ext_);
    backup_file_ = BackupFileName(base_);
    temp_file_ = TempFileName(save_file_);
    aside_file_ = AsideFileName(backup_file_);
  }
  BackupFiles Backups() const { return {folder_, base_, backup_file_, aside_file_}; }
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

  std::string folder_, base_, ext_;
  bool is_save_ = false;
  // The run's files, by their names in the save's folder.
  std::string save_file_, backup_file_, temp_file_, aside_file_;
  std::string save_name_, backup_name_, temp_name_;  // Windows-1251, for the log
  std::unique_ptr<Folder> dir_;
  std::unique_ptr<ReadableFile> save_;  // open from the trial open to the replace
  FileStamp stamp_;                     // the save's, as the run found it
  std::unique_ptr<SaveLock> lock_;
  bool made_temp_ = false;
  bool made_backup_ = false;  // the backup at backup_file_ is this run's
  bool replacing_ = false;    // the replace was begun
  // Where the backup is a copy, the cleaning's reads are checked against the save opened
  // afresh: the copy and the cleaned save both come from reads of the one open file, and a
  // file system that returned other bytes than it holds (one seen: small files through a
  // FUSE FAT, once a second open of the file was closed) would make both of them wrong.
  bool verify_read_ = false;
  ContentHash read_hash_;
  bool set_aside_ = false;  // the previous backup is at aside_file_
  bool replaced_ = false;
  bool stopped_ = false;

  std::int64_t dropped_ = 0;
  Status refusal_;  // why the trial open failed
  Status untidy_;   // why an older backup stayed where it was
};

bool Cleaning::TrialOpen() {
  if (!is_save_) return false;  // the backup's name would not lie beside the save
  Result<std::unique_ptr<Folder>> dir = fs_.OpenFolder(folder_, options_.acting);
  if (!dir.ok()) return Refuse(dir.status());
  dir_ = std::move(dir.value());
  // A save typed by its short alias goes by its long name: the backup, the temporary file
  // and the lock beside it are the ones every run by that name finds.
  if (std::string stored = dir_->LongName(save_file_); stored != save_file_) {
    is_save_ = SplitSave(folder_ + stored, options_.rule, folder_, base_, ext_);
    if (!is_save_) return false;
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
  is_save_ = SplitSave(path_, options_.rule, folder_, base_, ext_);
  NameFiles();
  if (!TrialOpen()) {
    save_.reset();
    dir_.reset();
    window_.ErrorBox(texts::kErrorCaption, texts::kCannotOpen);
    window_.Unlock();
    return {RunOutcome::kRefused, 0, refusal_, {}};
  }
  window_.ClearLog();

  save_name_ = Utf8ToCp1251(save_file_);
  backup_name_ = Utf8ToCp1251(backup_file_);
  temp_name_ = Utf8ToCp1251(temp_file_);

  std::optional<Failure> failure = Steps();
  Release(failure.has_value());
  lock_.reset();
  dir_.reset();
  window_.Unlock();
  const RunOutcome outcome = !failure   ? RunOutcome::kDone
                             : stopped_ ? RunOutcome::kStopped
                                        : RunOutcome::kFailed;
  if (options_.watcher != nullptr) options_.watcher->Ending(outcome);
  if (!failure) {
    if (!options_.check_only) window_.AppendLog(texts::kDone);
    window_.AppendLog(Fill<texts::kTotalBroken>(dropped_));
    return {outcome, dropped_, {}, untidy_};
  }
  const std::string_view signal =
      options_.watcher != nullptr ? options_.watcher->StopSignal() : std::string_view{};
  if (stopped_ && !signal.empty()) {
    window_.AppendLog(Fill<texts::kStoppedBySignal>(signal));
  } else if (stopped_) {
    window_.AppendLog(texts::kStoppedByUser);
  } else {
    window_.AppendLog(Fill<texts::kFailed>(failure->step, failure->file,
                                           Reason(failure->status, options_.held_section_mib)));
  }
  if (replaced_) {
    window_.AppendLog(Fill<texts::kReplacedUnsynced>(save_name_, backup_name_));
  } else {
    window_.AppendLog(Fill<texts::kSaveUnchanged>(save_name_));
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
  // one more try, as what the failed step held is free again by then.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // Only our own temporary file goes: before we made it, the name may be another run's.
      if (failed && made_temp_ && !replaced_) {
        made_temp_ = false;
        (void)dir_->Delete(temp_file_);
      }
      // The folder as the run found it: the backup it made goes (a second name of the save,
      // or a copy), and the previous one takes its name again; where that fails, it stays
      // beside it for the next run to put back. A replace that never returned (memory ran
      // short in it) may have been done: then both backups stay for the next run to tidy
      // up. Each flag goes only once its step is done, so that a step that ran out of
      // memory is tried again.
      if (failed && !replaced_ && !replacing_) {
        if (made_backup_) {
          const Status s = dir_->Delete(backup_file_);
          if (!s.ok() && s.kind() != ErrorKind::kNotFound) set_aside_ = false;  // still taken
          made_backup_ = false;
        }
        if (set_aside_) {
          (void)dir_->Rename(aside_file_, backup_file_);
          set_aside_ = false;
        }
      }
      // Once the save is the cleaned copy, the backup is the original: the previous one
      // has had its day, or joins the older ones kept.
      if (replaced_ && set_aside_) {
        const Status retired = RetireAside(*dir_, Backups(), options_.keep);
        if (options_.keep > 1) untidy_ = retired;
        set_aside_ = false;
      }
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
    what += Utf8ToCp1251(n.detail);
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
  stopped_ = watched.stopped();
  if (!f) watched.Finish();
  return f;
}

std::optional<Failure> Cleaning::Clean() {
  // From its first change to its last (the removal of its own temporary file after a
  // failure included) the save is this run's alone: a second run would take the temporary
  // file for a leftover, and one of the two would rename the other's half-written copy over
  // the save.
  Result<std::unique_ptr<SaveLock>> lock = dir_->LockSave(save_file_);
  if (!lock.ok()) return Fail(texts::kStepLock, save_name_, lock.status());
  lock_ = std::move(lock.value());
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
    set_aside_ = true;
  } else if (s.kind() != ErrorKind::kNotFound) {
    return Fail(texts::kStepDeleteOld, backup_name_, s);
  }
  window_.AppendLog(Fill<texts::kDeletedOld>(backup_name_));

  // The save never leaves its name: the backup is a second name for the file the run has
  // open, or a copy of it.
  if (Status s = dir_->MakeBackup(*save_, save_file_, backup_file_); !s.ok()) {
    // Only where the name was taken did the run make nothing there: a second name that
    // failed its check after the link is the run's to take away again.
    made_backup_ = s.kind() != ErrorKind::kExists;
    return Fail(texts::kStepBackup, backup_name_, s);
  }
  made_backup_ = true;
  Result<FileStamp> made = dir_->Stamp(backup_file_);
  if (!made.ok()) return Fail(texts::kStepBackup, backup_name_, made.status());
  if (Status s = dir_->Sync(); !s.ok()) return Fail(texts::kStepSyncFolder, save_name_, s);
  // A second name changes the file's ctime and its count of names, and nothing else may
  // have changed. Nor its identity, but on an overlay: there the link copies a file of a
  // lower layer up, and the open file is shown by the copy's numbers from then on. The
  // backup, checked by MakeBackup to be the open file, shows the same.
  Result<FileStamp> linked = save_->Stamp();
  if (!linked.ok()) return Fail(texts::kStepCheck, save_name_, linked.status());
  verify_read_ = made.value().file_id != linked.value().file_id;
  FileStamp expected = stamp_;
  expected.ctime_ns = linked.value().ctime_ns;
  expected.links = linked.value().links;
  if (!verify_read_) expected.file_id = linked.value().file_id;
  if (!(linked.value() == expected)) return Changed();
  stamp_ = linked.value();
  window_.AppendLog(Fill<texts::kCreated>(backup_name_));

  Result<std::unique_ptr<WritableFile>> out = dir_->CreateNew(temp_file_, save_.get());
  if (!out.ok()) return Fail(texts::kStepCreateTemp, temp_name_, out.status());
  made_temp_ = true;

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

  replacing_ = true;
  const Status replace = dir_->Replace(temp_file_, save_file_, *save_);
  replacing_ = false;
  if (const Status& s = replace; !s.ok()) {
    // Too late to put the old file back: the log must not say the save is unchanged.
    replaced_ = s.kind() == ErrorKind::kChangedAtReplace;
    return Fail(texts::kStepReplace, save_name_, s);
  }
  replaced_ = true;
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
  return Cleaning(path, fs, window, RunOptions{}).Execute().outcome;
}

RunResult CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window,
                      const RunOptions& options) {
  return Cleaning(path, fs, window, options).Execute();
}

}  // namespace varnholt
