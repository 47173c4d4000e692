// The one interface between the cleaning run and the operating system. Each OS has one
// whole implementation (file_layer_posix.cc, file_layer_win32.cc); nothing above this
// header calls the OS.
//
// Paths are byte strings: the file system's own bytes on POSIX, UTF-8 on Windows (turned
// into UTF-16 only at the API call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cleaning/status.h"

namespace varnholt {

// The folder separator that splits paths on this platform.
#if defined(_WIN32)
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

// Identifies one state of a file: if any field differs, someone changed or replaced it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t file_id = 0;  // inode (with device) or the volume's file index
  bool operator==(const FileStamp&) const = default;
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes into buf. Returns the count read; 0 only at the end of the file.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  // The stamp of the open file.
  virtual Result<FileStamp> Stamp() = 0;
  // Releases the file. Reading files never loses data, so callers may ignore the result.
  virtual Status Close() = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of data, retrying interrupted and partial writes inside; fails otherwise.
  virtual Status Append(std::string_view data) = 0;
  // Like Append, but may return before data is written, so that the caller can go on
  // meanwhile: data must stay as it is until the next call on this file, which first waits
  // for the write. Its failure comes from that next call (or from Settle). At most one such
  // write is under way. Unless a file layer does better, this is Append.
  virtual Status AppendSoon(std::string_view data) { return Append(data); }
  // Waits for a write that AppendSoon started and returns its failure, if any.
  virtual Status Settle() { return {}; }
  // Forces what was written to stable storage. A failure is final: the file's contents
  // are unknown afterwards and it must not be trusted, so callers never retry it.
  virtual Status Sync() = 0;
  // Releases the file; a failure means data may not have reached it.
  virtual Status Close() = 0;
};

// Keeps other runs off one save for as long as it lives (see FileSystem::LockSave).
class SaveLock {
 public:
  virtual ~SaveLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading; others may read it meanwhile. Fails (and
  // never blocks) for a folder, FIFO or device; on Windows also when another program holds
  // the file open for writing.
  virtual Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& path) = 0;

  // Creates a new, empty file; fails with kExists rather than touch an existing one. When
  // mode_of is given, the new file gets that file's permission bits (and, where allowed,
  // its owner) before anything is written.
  virtual Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                          const std::string& mode_of) = 0;

  // Removes a file. kNotFound when there was none.
  virtual Status Delete(const std::string& path) = 0;

  // Makes backup a complete copy of source while source stays under its name: a hard link
  // where the file system has them, else a full copy flushed to disk. Never replaces an
  // existing backup (kExists). On failure no partial backup is left.
  virtual Status MakeBackup(const std::string& source, const std::string& backup) = 0;

  // Puts source in the place of target in one atomic step: at every instant target names
  // either its old contents or source's. Source must be closed.
  virtual Status Replace(const std::string& source, const std::string& target) = 0;

  // Makes the folder's entries (creations, links, renames) durable. folder is as SharePath
  // gives it: ending in the separator, or empty for the current folder.
  virtual Status SyncFolder(const std::string& folder) = 0;

  // The stamp of the file at path.
  virtual Result<FileStamp> Stamp(const std::string& path) = 0;

  // Takes the save at path for this run: while the returned lock lives, every other
  // LockSave of that save fails with kTaken, in this process or any other, and never
  // waits. The system lets go of it when its holder ends, however it ends, so that no
  // crash leaves the save blocked. It may be kept in a file beside the save
  // (NAME.varnholt-lock), removed again when the lock is let go of; one left by a crash
  // blocks nothing. Where the file system has no locks, it succeeds without keeping
  // anyone off.
  virtual Result<std::unique_ptr<SaveLock>> LockSave(const std::string& path) = 0;
};

// This platform's file system.
FileSystem& PlatformFileSystem();

}  // namespace varnholt
