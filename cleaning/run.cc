#include "cleaning/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "cleaning/cp1251.h"
#include "cleaning/helpers.h"
#include "cleaning/lines.h"
#include "cleaning/scan/scan.h"
#include "cleaning/slot_text.h"
#include "cleaning/stream.h"
#include "cleaning/texts.h"

namespace varnholt {
namespace {

constexpr std::string_view kTempSuffix = ".varnholt-tmp";
constexpr std::size_t kVerifyChunk = std::size_t{1} << 20;
// Where the previous backup waits, beside its own name, until the save has been replaced: a
// run that fails or is stopped before then puts it back.
constexpr std::string_view kAsideSuffix = ".varnholt-old";
// The line for a broken section: its text and a line number.
constexpr std::size_t kLogLineRoom = 64;
static_assert(std::max(texts::kFoundRemoved.FixedSize(), texts::kFoundChecked.FixedSize()) +
                  kSlotNumberRoom <=
              kLogLineRoom);

std::string_view ReasonText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return texts::kWhyNotFound;
    case ErrorKind::kAccessDenied:
      return texts::kWhyAccess;
    case ErrorKind::kNoSpace:
      return texts::kWhyNoSpace;
    case ErrorKind::kIo:
      return texts::kWhyIo;
    case ErrorKind::kExists:
      return texts::kWhyExists;
    case ErrorKind::kBusy:
      return texts::kWhyBusy;
    case ErrorKind::kReadOnlyFs:
      return texts::kWhyReadOnlyFs;
    case ErrorKind::kNotRegular:
      return texts::kWhyNotRegular;
    case ErrorKind::kNameTooLong:
      return texts::kWhyNameTooLong;
    case ErrorKind::kShortWrite:
      return texts::kWhyShortWrite;
    case ErrorKind::kChanged:
    case ErrorKind::kChangedAtReplace:
      return texts::kWhyChanged;
    case ErrorKind::kTaken:
      return texts::kWhyTaken;
    case ErrorKind::kForeign:
    case ErrorKind::kOpenToOthers:  // only ever a refusal, whose box says no more
      return texts::kWhyForeign;
    case ErrorKind::kNoMemory:
      return texts::kWhyNoMemory;
    case ErrorKind::kTooLarge:  // told with the bound, by Reason
    case ErrorKind::kNone:
    case ErrorKind::kOther:
      break;
  }
  return texts::kWhyOther;
}

// "нет места на диске (код 28)", or the OS's own words where we have no better ones.
// held_section_mib: the run's bound, which a section held too large is told.
std::string Reason(const Status& s, std::uint32_t held_section_mib) {
  std::string why;
  if (s.kind() == ErrorKind::kTooLarge) {
    why = Fill<texts::kWhyTooLarge>(held_section_mib);
  } else if (s.kind() == ErrorKind::kOther && !s.os_text().empty()) {
    why = Utf8ToCp1251(s.os_text());
  } else {
    why = ReasonText(s.kind());
  }
  if (s.native_code() == 0) return why;
  return Fill<texts::kWithCode>(why, s.native_code());
}

// The save as the run reads it: counts its bytes for the watcher, and asks the watcher before
// every block whether to stop. A stop reads as a failed read, so that the run leaves by the
// same path as any failure and removes its temporary file.
class WatchedFile final : public ReadableFile {
 public:
  WatchedFile(ReadableFile& file, RunWatcher* watcher, std::uint64_t total)
      : file_(file), watcher_(watcher), total_(total) {
    if (watcher_ != nullptr) Report(Clock::now());
  }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (watcher_ == nullptr) return file_.Read(buf, n);
    if (watcher_->StopRequested()) {
      stopped_ = true;
      return Status::Error(ErrorKind::kOther, 0, {});
    }
    Result<std::size_t> got = file_.Read(buf, n);
    if (got.ok()) {
      done_ += got.value();
      const Clock::time_point now = Clock::now();
      if (now - last_report_ >= kReportInterval) Report(now);
    }
    return got;
  }
  Result<FileStamp> Stamp() override { return file_.Stamp(); }
  Status Close() override { return file_.Close(); }

  // The whole save has been read.
  void Finish() {
    if (watcher_ == nullptr) return;
    if (done_ > total_) total_ = done_;  // it grew since the trial open
    done_ = total_;
    Report(Clock::now());
  }
  bool stopped() const { return stopped_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kReportInterval{100};

  void Report(Clock::time_point now) {
    last_report_ = now;
    if (done_ > total_) total_ = done_;
    watcher_->Progress(done_, total_);
  }

  ReadableFile& file_;
  RunWatcher* watcher_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  Clock::time_point last_report_;
  bool stopped_ = false;
};

// A hash of a file's bytes, the same however they come in pieces: enough to tell a read
// that returned other bytes than the file holds (not meant to withstand anyone).
class ContentHash {
 public:
  void Add(const char* p, std::size_t n) {
    size_ += n;
    if (fill_ > 0) {
      const std::size_t take = std::min(sizeof buf_ - fill_, n);
      std::memcpy(buf_ + fill_, p, take);
      fill_ += take, p += take, n -= take;
      if (fill_ < sizeof buf_) return;
      Mix(buf_);
      fill_ = 0;
    }
    for (; n >= sizeof buf_; p += sizeof buf_, n -= sizeof buf_) Mix(p);
    std::memcpy(buf_, p, n);
    fill_ = n;
  }
  std::uint64_t Value() const {
    std::uint64_t h = h_;
    for (std::size_t i = 0; i < fill_; ++i) h = (h ^ static_cast<unsigned char>(buf_[i])) * kPrime;
    return h ^ size_;
  }

 private:
  static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15u;
  void Mix(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    h_ = (h_ ^ w) * kPrime;
    h_ ^= h_ >> 32;
  }
  std::uint64_t h_ = 0xCBF29CE484222325u, size_ = 0;
  char buf_[8] = {};
  std::size_t fill_ = 0;
};

// The save as the cleaning reads it, hashed on the way.
class HashedFile final : public ReadableFile {
 public:
  HashedFile(ReadableFile& file, ContentHash& hash) : file_(file), hash_(hash) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    Result<std::size_t> got = file_.Read(buf, n);
    if (got.ok()) hash_.Add(buf, got.value());
    return got;
  }
  Result<FileStamp> Stamp() override { return file_.Stamp(); }
  Status Close() override { return file_.Close(); }

 private:
  ReadableFile& file_;
  ContentHash& hash_;
};

// Where a check writes: nowhere.
class DiscardFile final : public WritableFile {
 public:
  Status Append(std::string_view) override { return {}; }
  Status Sync() override { return {}; }
  Status Close() override { return {}; }
};

// A step that failed: what could not be done, to which file, and why.
struct Failure {
  std::string_view step;
  std::string_view file;
  Status status;
};

class Run final : private DropSink {
 public:
  Run(std::string_view path, FileSystem& fs, WindowOps& window, const RunOptions& options)
      : path_(path), fs_(fs), window_(window), options_(options) {
    // A scan that VARNHOLT_SCAN forces and that cannot run stops the program here, before
    // the run touches anything, rather than at the save's first buffer.
    (void)ActiveScanKernel();
  }

  RunResult Execute();

 private:
  // Opens the save's folder and the save, and keeps both for the whole run: every later
  // step works in the folder found here, and the bytes cleaned are the file opened here.
  bool TrialOpen();
  bool Refuse(Status why) {
    refusal_ = std::move(why);
    return false;
  }
  // Clean, or for a check Check, with a failed allocation turned into a failed step.
  std::optional<Failure> Steps();
  // Lets go of the save and, after a failure, removes the run's own temporary file and
  // backup and puts the previous backup back.
  void Release(bool failed);
  // What an interrupted run left of the previous backup: put back where the run had not
  // made its own, else removed.
  Status TidyAside();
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
};

bool Run::TrialOpen() {
  if (!is_save_) return false;  // the backup's name would not lie beside the save
  Result<std::unique_ptr<Folder>> dir = fs_.OpenFolder(folder_, options_.acting);
  if (!dir.ok()) return Refuse(dir.status());
  dir_ = std::move(dir.value());
  Result<std::unique_ptr<ReadableFile>> save = dir_->OpenForReading(save_file_);
  if (!save.ok()) return Refuse(save.status());
  save_ = std::move(save.value());
  Result<FileStamp> stamp = save_->Stamp();
  if (!stamp.ok()) return Refuse(stamp.status());
  stamp_ = stamp.value();
  return true;
}

RunResult Run::Execute() {
  window_.Lock();
  is_save_ = SplitSave(path_, options_.rule, folder_, base_, ext_);
  save_file_ = base_ + "." + ext_;
  backup_file_ = base_ + ".bak";
  temp_file_ = save_file_ + std::string(kTempSuffix);
  aside_file_ = backup_file_ + std::string(kAsideSuffix);
  if (!TrialOpen()) {
    save_.reset();
    dir_.reset();
    window_.ErrorBox(texts::kErrorCaption, texts::kCannotOpen);
    window_.Unlock();
    return {RunOutcome::kRefused, 0, refusal_};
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
  if (!failure) {
    if (!options_.check_only) window_.AppendLog(texts::kDone);
    window_.AppendLog(Fill<texts::kTotalBroken>(dropped_));
    return {RunOutcome::kDone, dropped_, {}};
  }
  if (stopped_) {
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
  return {stopped_ ? RunOutcome::kStopped : RunOutcome::kFailed, dropped_, {}};
}

// What the run holds is bounded, yet memory may still run short: a process under a limit, a
// machine short of it, the file layer's or a window's own allocations. Left to itself the
// exception would end the process with the temporary file and the lock file in place and
// nothing said. Caught here, once, what the steps held is freed by the time the handler runs,
// and the run ends as after any failed step.
std::optional<Failure> Run::Steps() {
  try {
    return options_.check_only ? Check() : Clean();
  } catch (const std::bad_alloc&) {
    const std::string_view step =
        options_.check_only ? texts::kStepCheck.view() : texts::kStepClean.view();
    return Fail(step, save_name_, Status::Error(ErrorKind::kNoMemory, 0, path_));
  }
}

void Run::Release(bool failed) {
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
      // has had its day.
      if (replaced_ && set_aside_) {
        (void)dir_->Delete(aside_file_);
        set_aside_ = false;
      }
      if (save_) (void)save_->Close();
      save_.reset();
      return;
    } catch (const std::bad_alloc&) {
    }
  }
}

std::optional<Failure> Run::Check() {
  window_.AppendLog(texts::kChecking);
  DiscardFile nowhere;
  return CopyAll(*save_, nowhere);
}

std::optional<Failure> Run::CopyAll(ReadableFile& file, WritableFile& out) {
  HashedFile hashed(file, read_hash_);
  WatchedFile watched(verify_read_ ? static_cast<ReadableFile&>(hashed) : file, options_.watcher,
                      stamp_.size);
  LineReader reader(watched);
  LineWriter writer(out);
  StreamOptions stream;
  stream.held_section_mib = options_.held_section_mib;
  std::optional<Failure> f = StreamFailed(CleanStream(reader, writer, *this, stream));
  if (!f) {
    if (Status s = writer.Flush(); !s.ok()) f = WriteFailed(s);
  }
  stopped_ = watched.stopped();
  if (!f) watched.Finish();
  return f;
}

std::optional<Failure> Run::Clean() {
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

  // A temporary file of ours can only be left over from an interrupted run.
  if (Status s = dir_->Delete(temp_file_); !s.ok() && s.kind() != ErrorKind::kNotFound) {
    return Fail(texts::kStepDeleteTemp, temp_name_, s);
  }
  if (Status s = TidyAside(); !s.ok()) return Fail(texts::kStepDeleteOld, backup_name_, s);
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
  if (Result<FileStamp> made = dir_->Stamp(backup_file_); made.ok()) {
    verify_read_ = made.value().file_id != stamp_.file_id;
  } else {
    return Fail(texts::kStepBackup, backup_name_, made.status());
  }
  if (Status s = dir_->Sync(); !s.ok()) return Fail(texts::kStepSyncFolder, save_name_, s);
  // A second name changes the file's ctime, and nothing else may have changed.
  Result<FileStamp> linked = save_->Stamp();
  if (!linked.ok()) return Fail(texts::kStepCheck, save_name_, linked.status());
  FileStamp expected = stamp_;
  expected.ctime_ns = linked.value().ctime_ns;
  if (!(linked.value() == expected)) return Changed();
  stamp_ = linked.value();
  window_.AppendLog(Fill<texts::kCreated>(backup_name_));

  Result<std::unique_ptr<WritableFile>> out = dir_->CreateNew(temp_file_, &stamp_);
  if (!out.ok()) return Fail(texts::kStepCreateTemp, temp_name_, out.status());
  made_temp_ = true;
  const bool kept_owner = out.value()->KeptOwner();

  window_.AppendLog(texts::kChecking);
  if (std::optional<Failure> f = CopyAll(*save_, *out.value())) return f;
  if (Status s = out.value()->Sync(); !s.ok()) return Fail(texts::kStepSync, temp_name_, s);
  if (Status s = out.value()->Close(); !s.ok()) return Fail(texts::kStepClose, temp_name_, s);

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
  if (!kept_owner) window_.AppendLog(Fill<texts::kOwnerNotKept>(save_name_));
  return std::nullopt;
}

std::optional<Failure> Run::ReadAsItIs() {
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

Status Run::TidyAside() {
  Result<FileStamp> aside = dir_->Stamp(aside_file_);
  if (!aside.ok()) return aside.status().kind() == ErrorKind::kNotFound ? Status{} : aside.status();
  // A backup that is a second name of the save holds nothing the save does not: the run
  // that made it had not got as far as the replace.
  Result<FileStamp> backup = dir_->Stamp(backup_file_);
  if (backup.ok() && backup.value().file_id == stamp_.file_id) {
    if (Status s = dir_->Delete(backup_file_); !s.ok()) return s;
    backup = Status::Error(ErrorKind::kNotFound, 0, {});
  }
  if (!backup.ok() && backup.status().kind() == ErrorKind::kNotFound) {
    return dir_->Rename(aside_file_, backup_file_);
  }
  if (!backup.ok()) return backup.status();
  return dir_->Delete(aside_file_);
}

std::optional<Failure> Run::Changed() {
  return Fail(texts::kStepCheck, save_name_, Status::Error(ErrorKind::kChanged, 0, path_));
}

std::optional<Failure> Run::SaveUnchanged() {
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

std::string TempPathFor(std::string_view save_path) {
  return std::string(save_path) + std::string(kTempSuffix);
}

RunOutcome CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window) {
  return Run(path, fs, window, RunOptions{}).Execute().outcome;
}

RunResult CleaningRun(std::string_view path, FileSystem& fs, WindowOps& window,
                      const RunOptions& options) {
  return Run(path, fs, window, options).Execute();
}

}  // namespace varnholt
