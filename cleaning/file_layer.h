// The one interface between the cleaning run and the operating system. Each OS has one
// whole implementation, a file for each concern, in a folder of its own (posix/, win32/);
// nothing above this header calls the OS.
//
// Paths are byte strings: the file system's own bytes on POSIX, UTF-8 on Windows (turned
// into UTF-16 only at the API call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // The time of the last change to the file's data or its inode. Unlike mtime no user can
  // set it, so a write whose mtime was put back is still seen. Zero where the system has
  // none (Windows).
  std::int64_t ctime_ns = 0;
  std::uint64_t file_id = 0;  // inode (with device) or the volume's file index
  // Who owns the file and what it allows: a copy made in its place takes them over. POSIX:
  // the owner, the group and the permission bits; Windows: the attributes in mode.
  std::uint32_t uid = 0, gid = 0, mode = 0;
  // How many names the file has in its file system (its hard links); 0 where unknown.
  std::uint32_t links = 0;
  bool operator==(const FileStamp&) const = default;
};

// What a file made in another file's place (CreateNew's like) takes over from it beside its
// bytes, so that it is the same file to everyone who used the old one.
enum class Carried : std::uint8_t {
  kOwner,      // only root may give a file away
  kGroup,      // a user keeps only a group they belong to
  kAcl,        // POSIX: the access ACL
  kAttribute,  // POSIX: one extended attribute (detail: its name)
  kFlags,      // POSIX: file flags, as chattr sets them (detail: their letters)
  kSecurity,   // Windows: the security descriptor (owner, DACL)
  kStream,     // Windows: one alternate data stream (detail: its name)
};
// One thing the new file could not take over, and why.
struct NotCarried {
  Carried what;
  std::string detail;  // UTF-8 or the system's bytes; empty for most
  Status why;
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes into buf. Returns the count read; 0 only at the end of the file.
  // Fails with kChanged once another program has opened the file for writing, where the
  // system tells (see Folder::OpenForReading).
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  // The stamp of the open file, asked of the file system itself (not of a cache that a
  // network or FUSE file system may keep).
  virtual Result<FileStamp> Stamp() = 0;
  // Releases the file. Reading files never loses data, so callers may ignore the result.
  virtual Status Close() = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of data, retrying interrupted and partial writes inside; fails otherwise.
  virtual Status Append(std::string_view data) = 0;
  // Whether the file's writes are worth a thread of their own (see WriteQueue): a real
  // file's, which copy into the system's cache. Append is then called from that thread, one
  // call at a time; every other call comes from the caller's, once the writes are done.
  virtual bool WritesOnAThread() const { return false; }
  // Forces what was written to stable storage. A failure is final: the file's contents
  // are unknown afterwards and it must not be trusted, so callers never retry it.
  virtual Status Sync() = 0;
  // Releases the file; a failure means data may not have reached it.
  virtual Status Close() = 0;
  // What the file, made in another file's place (CreateNew's like), could not take over
  // from it so far: the run says so. Complete once Sync has returned.
  virtual std::vector<NotCarried> NotCarriedOver() const { return {}; }
};

// Keeps other runs off one save for as long as it lives (see Folder::LockSave).
class SaveLock {
 public:
  virtual ~SaveLock() = default;
};

// The folder that holds a save, opened once. Every name given to it is a file name inside
// it, without a separator, and every step works in the folder that was opened, even when
// another user renames it or puts a link in its place meanwhile. Nothing that another
// user may have put at a name is followed, opened or changed unless the contract says so.
class Folder {
 public:
  virtual ~Folder() = default;

  // Opens an existing regular file for reading; others may read it meanwhile. Fails (and
  // never opens it) for a folder, FIFO or device. On POSIX a symbolic link is followed only
  // when it belongs to the user the run acts as, else kForeign; Windows cannot tell who made
  // a link, and only an administrator (or a developer-mode user) can make one, so there a
  // save that is a link is followed (and gets a copied backup). The file is refused with kBusy
  // while another program holds it open for writing: on Windows always, on POSIX where the
  // system can tell (a lease), and from then on a program that opens it for writing makes
  // Read fail with kChanged.
  virtual Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& name) = 0;

  // Creates a new, empty file; fails with kExists rather than touch, or follow, anything at
  // the name. When like is given (a file this folder's OpenForReading opened), the new file
  // takes over what like carries beside its bytes (see Carried), as far as the system lets
  // it, before anything is written; what it could not take is no failure, but is told by
  // the new file's NotCarriedOver. Where the file system can, the new file also takes like's
  // size of room on the disk at once, past its end (its size is still what was written; its
  // Sync gives back what was not used): a disk too full for it, or one that fails, fails the
  // call.
  virtual Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& name,
                                                          ReadableFile* like) = 0;

  // Removes a name (a link is removed, not followed). kNotFound when there was none.
  virtual Status Delete(const std::string& name) = 0;

  // Gives what a name stands for (a link itself, not what it points to) the name to, which
  // must not exist: never replaces anything (kExists). kNotFound when from is not there; a
  // folder is not moved (kNotRegular), as Delete removes none.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;

  // Makes backup a complete copy of source, the file open under source_name (as this
  // folder's OpenForReading gave it: a file of another folder or layer is refused), while source
  // stays under its name: a hard link where the file system has them, checked to be that
  // very file (else kChanged), or a full copy of the open file flushed to disk. A save that
  // is a symbolic link gets a copy. Never replaces anything at backup (kExists). On failure
  // no partial copy is left. Leaves source's reading position where it was.
  virtual Status MakeBackup(ReadableFile& source, const std::string& source_name,
                            const std::string& backup) = 0;

  // Puts source in the place of target in one atomic step: at every instant target names
  // either its old contents or source's. Source must be closed, and be the file CreateNew
  // made under that name (else kChanged, nothing renamed). held is target's file as this
  // folder's OpenForReading gave it: it is let go of as late as the system allows (on POSIX
  // after the rename; on Windows just before it, since an open file cannot be replaced
  // there), and is closed once Replace returns.
  //
  // On POSIX a writer may have found held's name in the instant before the rename: its
  // open then waits for the lease and goes on, once held is let go of, in the old file.
  // So after the rename, still holding held, Replace waits a moment and fails with kChanged
  // if a writer came (the lease), held's data differ from what its last Stamp() saw, or
  // target no longer names source's file. Where the system can swap two names, the old
  // file keeps source's name until then, and is put back at target on such a failure
  // (source then holds the copy again); where it cannot, the failure comes after the
  // replace, as kChangedAtReplace.
  virtual Status Replace(const std::string& source, const std::string& target,
                         ReadableFile& held) = 0;

  // Makes the folder's entries (creations, links, renames) durable.
  virtual Status Sync() = 0;

  // The stamp of the file a name stands for now (a symbolic link followed).
  virtual Result<FileStamp> Stamp(const std::string& name) = 0;

  // The names in the folder that begin with prefix (byte for byte), entries of every kind,
  // in no particular order.
  virtual Result<std::vector<std::string>> Names(const std::string& prefix) = 0;

  // The name the folder holds for a name that may be another spelling of it: Windows also
  // finds a file by its short 8.3 alias, and the run's own names beside the save must come
  // from the long one, which later runs know it by. A name that is no alias, and one the
  // system cannot tell about, is given back as it is.
  virtual std::string LongName(const std::string& name) { return name; }

  // Takes the save of that name for this run: while the returned lock lives, every other
  // LockSave of that save fails with kTaken, in this process or any other, and never
  // waits. The system lets go of it when its holder ends, however it ends, so that no
  // crash leaves the save blocked. It may be kept in a file beside the save
  // (NAME.varnholt-lock), removed again when the lock is let go of; one left by a crash
  // blocks nothing. A file at that name that is not such a lock file of this user is left
  // as it is and refused (kForeign). Where the file system has no locks, it succeeds
  // without keeping anyone off.
  virtual Result<std::unique_ptr<SaveLock>> LockSave(const std::string& save_name) = 0;
};

// Whom a run acts as in its folder.
enum class Acting {
  kAsCaller,
  // A privileged caller (root) first becomes the folder's owner, for good, so that the run
  // can do nothing in a folder that its owner could not: the owner may change the folder's
  // names while the run works. On the way there (and to the file a save's link names) no
  // name that another user could have put in place is followed, and a folder of root's that
  // others may write is refused (kOpenToOthers) rather than worked in (see PathWalk, in
  // posix/walk.h). Unprivileged callers stay as they are.
  kAsFolderOwner,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a folder for a run. folder is as SplitSave gives it: ending in the separator, or
  // empty for the current folder, or a drive ("X:") on Windows.
  virtual Result<std::unique_ptr<Folder>> OpenFolder(const std::string& folder,
                                                     Acting acting = Acting::kAsCaller) = 0;
};

// This platform's file system.
FileSystem& PlatformFileSystem();

// Called first thing by a program that runs cleanings (its main): on POSIX a program started
// with a standard stream closed would give that number to the run's next file, and what it
// then writes to standard error would land in the cleaned copy; /dev/null takes the numbers
// first. Nothing to do on Windows.
void HoldStandardStreams();

}  // namespace varnholt
