// The POSIX layer's open files: the save being read, under a lease where the system grants
// one, and the new file being written. Not for use above the file layer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/posix/carry.h"
#include "cleaning/posix/fd.h"
#include "cleaning/posix/io.h"
#include "cleaning/posix/stamp.h"
#include "cleaning/posix/write_back.h"

namespace varnholt::posix {

// The save, read through a descriptor of its own. leased: the open took a lease (see
// TakeLease), which a writer's open breaks.
class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(Fd fd, std::string path, bool leased)
      : fd_(std::move(fd)), path_(std::move(path)), leased_(leased) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (Status s = LeaseHeld(); !s.ok()) return s;
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return PosixError(path_, errno);
    }
  }

  Result<FileStamp> Stamp() override {
    if (Status s = LeaseHeld(); !s.ok()) return s;
    Result<FileStamp> now = FreshStamp(fd_.get(), "", 0, path_);
    if (now.ok()) last_seen_ = now.value();
    return now;
  }

  Status Close() override { return fd_.get() < 0 ? Status{} : CloseFd(fd_, path_); }

  int fd() const { return fd_.get(); }

  // Fails with kChanged when a writer has come since the open (where the lease tells).
  Status WriterCame() const { return LeaseHeld(); }

  // Fails with kChanged when a writer has come since the open, or the file's size or
  // modification time differ from what the last Stamp() saw. Its inode's own time is not
  // compared: a rename changes it.
  Status UnchangedSinceLastStamp() {
    if (Status s = WriterCame(); !s.ok()) return s;
    Result<FileStamp> now = FreshStamp(fd_.get(), "", 0, path_);
    if (!now.ok()) return now.status();
    // Not its identity either, which a file system may number anew once the name is gone
    // (see PosixFolder::CheckMade).
    const FileStamp& was = last_seen_;
    if (now.value().size != was.size || now.value().mtime_ns != was.mtime_ns) {
      return Status::Changed(path_);
    }
    return {};
  }

 private:
  // A writer that came since the open is waiting for us to let go: what we read may no
  // longer be what it sees, and the run must give way.
  // A failed look (-1) tells nothing, and is no reason to stop.
  Status LeaseHeld() const {
    if (!leased_ || ::fcntl(fd_.get(), F_GETLEASE) != F_UNLCK) return {};
    return Status::Changed(path_);
  }

  Fd fd_;
  std::string path_;
  bool leased_;
  FileStamp last_seen_;
};

// A new file, written at explicit offsets, with its write-back started as it goes. Its
// writes come from the write queue's thread (WritesOnAThread) and its write-back's starts
// from a thread of their own (WriteBack): a tracer that counts calls per thread, as strace
// does, sees every write on the one, every write-back call on the other, and every other
// call on the caller's.
class PosixWritableFile final : public WritableFile {
 public:
  // lost: what it could not take over from the file it was made like; late_flags: the
  // flags it is to get once written (see LateFlags); preallocated: room past its end was
  // taken beforehand (fallocate), which is given back (a cut at its size) before its flush.
  PosixWritableFile(Fd fd, std::string path, std::vector<NotCarried> lost, unsigned late_flags,
                    bool preallocated)
      : fd_(std::move(fd)),
        write_back_(fd_.get()),
        path_(std::move(path)),
        lost_(std::move(lost)),
        late_flags_(late_flags),
        preallocated_(preallocated) {}

  std::vector<NotCarried> NotCarriedOver() const override { return lost_; }
  bool WritesOnAThread() const override { return true; }

  Status Append(std::string_view data) override {
    if (Status s = WriteAll(fd_.get(), path_, data.data(), data.size(), &written_); !s.ok()) {
      return s;
    }
    return StartWriteBack();
  }

  Status Sync() override {
    if (const int e = write_back_.Wait(); e != 0) return PosixError(path_, e);
    if (preallocated_ && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0) {
      return PosixError(path_, errno);
    }
    LateFlags(fd_.get(), std::exchange(late_flags_, 0), path_, &lost_);
    if (::fsync(fd_.get()) != 0) return PosixError(path_, errno);
    return {};
  }

  Status Close() override {
    if (fd_.get() < 0) return {};
    write_back_.Stop();
    return CloseFd(fd_, path_);
  }

 private:
  // Starts writing back what has piled up, without waiting for it, so that the disk works
  // while the run goes on and the flush at the end has little left to do. A failure there
  // is a failed write (the disk has already refused these bytes), which fails the next
  // write or the flush.
  Status StartWriteBack() {
    if (written_ - started_ < kWriteBackStep) return {};
    started_ = written_;
    if (const int e = write_back_.Start(written_); e != 0) return PosixError(path_, e);
    return {};
  }

  static constexpr std::uint64_t kWriteBackStep = std::uint64_t{2} << 20;

  Fd fd_;
  WriteBack write_back_;  // ends before fd_ closes
  std::string path_;
  std::vector<NotCarried> lost_;
  unsigned late_flags_;
  bool preallocated_;
  std::uint64_t written_ = 0;  // bytes appended so far
  std::uint64_t started_ = 0;  // of which write-back has been started
};

}  // namespace varnholt::posix
