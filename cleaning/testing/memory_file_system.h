// A file layer in memory that remembers what was flushed: each file's data as of its last
// Sync, and the folder's entries as of the last SyncFolder. From that it tells what a power
// loss at any moment could leave on disk. Also the file layer of the fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/testing/faulty_file_system.h"

namespace varnholt::testing {

using FileMap = std::map<std::string, std::string>;

class MemoryFileSystem final : public FileSystem {
 public:
  struct Node {
    std::string data;
    std::string flushed;
    std::int64_t mtime = 0;
    std::uint64_t id = 0;
  };

  // Puts a file as if it had been on disk for long: flushed, its entry too.
  void Put(const std::string& path, std::string bytes);
  std::optional<std::string> Get(const std::string& path) const;
  FileMap Files() const;

  // What a power loss now could leave: each file's data as last flushed, under the folder's
  // entries as last flushed with any subset of the changes made to them since (a file
  // system may write some entries before others).
  std::vector<FileMap> CrashStates() const;

  // Without hard links (FAT, exFAT) the backup is a flushed copy.
  void set_hard_links(bool on) { hard_links_ = on; }
  // The first file opened for reading at each path reads as zeros of the file's size, as a
  // faulty file system's might (later ones read what the file holds).
  void set_zeros_on_first_open(bool on) { zeros_on_first_open_ = on; }
  // Each read returns at most this many bytes, to walk buffer boundaries.
  void set_max_read(std::size_t n) { max_read_ = n; }
  // Called before every operation; a failing Status fails the operation.
  std::function<Status(Op, const std::string&)> hook;

  // A folder is a prefix of paths here: its names are looked up as folder + name.
  Result<std::unique_ptr<Folder>> OpenFolder(const std::string& folder, Acting acting) override;

  // The same steps by whole paths, for tests that need a file of their own.
  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& path);
  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                  const std::string& unused = {});
  Status Delete(const std::string& path);
  Status Rename(const std::string& from, const std::string& to);
  // A second name (or, without hard links, a copy) of the file with that id at source;
  // kChanged when source is another file by now.
  Status MakeBackup(const std::string& source, std::uint64_t id, const std::string& backup);
  Status Replace(const std::string& source, const std::string& target);
  Status SyncFolder(const std::string& folder);
  Result<FileStamp> Stamp(const std::string& path);
  // The names in folder (a prefix of paths) that begin with prefix.
  Result<std::vector<std::string>> Names(const std::string& folder, const std::string& prefix);
  // The saves locked are kept apart from the files: a lock is no entry on disk, and a
  // power loss takes every lock with it.
  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& path);

  Status Check(Op op, const std::string& path) { return hook ? hook(op, path) : Status{}; }
  std::int64_t Tick() { return ++clock_; }
  std::size_t max_read() const { return max_read_; }

 private:
  using Entries = std::map<std::string, std::shared_ptr<Node>>;
  std::shared_ptr<Node> NewNode();

  Entries live_;
  Entries flushed_entries_;
  std::shared_ptr<std::set<std::string>> locked_ = std::make_shared<std::set<std::string>>();
  bool hard_links_ = true;
  bool zeros_on_first_open_ = false;
  std::set<std::string> opened_;
  std::size_t max_read_ = std::size_t{1} << 30;
  std::int64_t clock_ = 0;
  std::uint64_t next_id_ = 1;
};

}  // namespace varnholt::testing
