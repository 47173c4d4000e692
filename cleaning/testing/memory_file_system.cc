#include "cleaning/testing/memory_file_system.h"

#include <algorithm>
#include <cstring>

namespace varnholt::testing {
namespace {

Status Missing(const std::string& path) { return Status::Error(ErrorKind::kNotFound, 2, path); }

FileStamp StampOf(const MemoryFileSystem::Node& node) {
  FileStamp stamp;
  stamp.size = node.data.size();
  stamp.mtime_ns = node.mtime;
  stamp.file_id = node.id;
  return stamp;
}

class MemoryReadable final : public ReadableFile {
 public:
  MemoryReadable(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Node> node,
                 std::string path, bool zeros)
      : fs_(fs), node_(std::move(node)), path_(std::move(path)), zeros_(zeros) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (Status s = fs_.Check(Op::kRead, path_); !s.ok()) return s;
    const std::size_t left = node_->data.size() - std::min(pos_, node_->data.size());
    const std::size_t got = std::min({n, left, fs_.max_read()});
    if (got > 0 && zeros_) std::memset(buf, 0, got);
    if (got > 0 && !zeros_) std::memcpy(buf, node_->data.data() + pos_, got);
    pos_ += got;
    return got;
  }
  Result<FileStamp> Stamp() override {
    if (Status s = fs_.Check(Op::kStamp, path_); !s.ok()) return s;
    return StampOf(*node_);
  }
  Status Close() override { return fs_.Check(Op::kClose, path_); }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
  std::string path_;
  std::size_t pos_ = 0;
  bool zeros_;
};

class MemoryWritable final : public WritableFile {
 public:
  MemoryWritable(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Node> node,
                 std::string path)
      : fs_(fs), node_(std::move(node)), path_(std::move(path)) {}
  Status Append(std::string_view data) override {
    if (Status s = fs_.Check(Op::kWrite, path_); !s.ok()) return s;
    node_->data.append(data);
    node_->mtime = fs_.Tick();
    return {};
  }
  Status Sync() override {
    if (Status s = fs_.Check(Op::kSync, path_); !s.ok()) return s;
    node_->flushed = node_->data;
    return {};
  }
  Status Close() override { return fs_.Check(Op::kClose, path_); }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
  std::string path_;
};

// Shares the set of locked saves, so that it may outlive the file system.
class MemoryLock final : public SaveLock {
 public:
  MemoryLock(std::shared_ptr<std::set<std::string>> locked, std::string path)
      : locked_(std::move(locked)), path_(std::move(path)) {}
  ~MemoryLock() override { locked_->erase(path_); }

 private:
  std::shared_ptr<std::set<std::string>> locked_;
  std::string path_;
};

class MemoryFolder final : public Folder {
 public:
  MemoryFolder(MemoryFileSystem& fs, std::string folder) : fs_(fs), folder_(std::move(folder)) {}

  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& name) override {
    return fs_.OpenForReading(folder_ + name);
  }
  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& name, ReadableFile*) override {
    return fs_.CreateNew(folder_ + name);
  }
  Status Delete(const std::string& name) override { return fs_.Delete(folder_ + name); }
  Status Rename(const std::string& from, const std::string& to) override {
    return fs_.Rename(folder_ + from, folder_ + to);
  }
  Status MakeBackup(ReadableFile& source, const std::string& source_name,
                    const std::string& backup) override {
    Result<FileStamp> stamp = source.Stamp();
    if (!stamp.ok()) return stamp.status();
    return fs_.MakeBackup(folder_ + source_name, stamp.value().file_id, folder_ + backup);
  }
  Status Replace(const std::string& source, const std::string& target,
                 ReadableFile& held) override {
    Status s = fs_.Replace(folder_ + source, folder_ + target);
    (void)held.Close();
    return s;
  }
  Status Sync() override { return fs_.SyncFolder(folder_); }
  Result<FileStamp> Stamp(const std::string& name) override { return fs_.Stamp(folder_ + name); }
  Result<std::vector<std::string>> Names(const std::string& prefix) override {
    return fs_.Names(folder_, prefix);
  }
  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& save_name) override {
    return fs_.LockSave(folder_ + save_name);
  }

 private:
  MemoryFileSystem& fs_;
  std::string folder_;
};

}  // namespace

Result<std::unique_ptr<Folder>> MemoryFileSystem::OpenFolder(const std::string& folder, Acting) {
  if (Status s = Check(Op::kOpenFolder, folder); !s.ok()) return s;
  return std::unique_ptr<Folder>(std::make_unique<MemoryFolder>(*this, folder));
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::NewNode() {
  auto node = std::make_shared<Node>();
  node->id = next_id_++;
  node->mtime = Tick();
  return node;
}

void MemoryFileSystem::Put(const std::string& path, std::string bytes) {
  auto node = NewNode();
  node->data = std::move(bytes);
  node->flushed = node->data;
  live_[path] = node;
  flushed_entries_[path] = node;
}

std::optional<std::string> MemoryFileSystem::Get(const std::string& path) const {
  auto it = live_.find(path);
  if (it == live_.end()) return std::nullopt;
  return it->second->data;
}

FileMap MemoryFileSystem::Files() const {
  FileMap out;
  for (const auto& [path, node] : live_) out[path] = node->data;
  return out;
}

std::vector<FileMap> MemoryFileSystem::CrashStates() const {
  std::vector<std::string> changed;
  for (const auto& [path, node] : live_) {
    auto it = flushed_entries_.find(path);
    if (it == flushed_entries_.end() || it->second != node) changed.push_back(path);
  }
  for (const auto& [path, node] : flushed_entries_) {
    if (live_.count(path) == 0) changed.push_back(path);
  }
  std::vector<FileMap> out;
  for (std::size_t mask = 0; mask < (std::size_t{1} << changed.size()); ++mask) {
    Entries entries = flushed_entries_;
    for (std::size_t i = 0; i < changed.size(); ++i) {
      if ((mask & (std::size_t{1} << i)) == 0) continue;
      auto it = live_.find(changed[i]);
      if (it == live_.end()) {
        entries.erase(changed[i]);
      } else {
        entries[changed[i]] = it->second;
      }
    }
    FileMap& disk = out.emplace_back();
    for (const auto& [path, node] : entries) disk[path] = node->flushed;
  }
  return out;
}

Result<std::unique_ptr<ReadableFile>> MemoryFileSystem::OpenForReading(const std::string& path) {
  if (Status s = Check(Op::kOpen, path); !s.ok()) return s;
  auto it = live_.find(path);
  if (it == live_.end()) return Missing(path);
  const bool zeros = zeros_on_first_open_ && opened_.insert(path).second;
  return std::unique_ptr<ReadableFile>(
      std::make_unique<MemoryReadable>(*this, it->second, path, zeros));
}

Result<std::unique_ptr<WritableFile>> MemoryFileSystem::CreateNew(const std::string& path,
                                                                  const std::string&) {
  if (Status s = Check(Op::kCreate, path); !s.ok()) return s;
  if (live_.count(path) != 0) return Status::Error(ErrorKind::kExists, 17, path);
  auto node = NewNode();
  live_[path] = node;
  return std::unique_ptr<WritableFile>(std::make_unique<MemoryWritable>(*this, node, path));
}

Status MemoryFileSystem::Delete(const std::string& path) {
  if (Status s = Check(Op::kDelete, path); !s.ok()) return s;
  if (live_.erase(path) == 0) return Missing(path);
  return {};
}

Status MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Status s = Check(Op::kRename, from); !s.ok()) return s;
  auto it = live_.find(from);
  if (it == live_.end()) return Missing(from);
  if (live_.count(to) != 0) return Status::Error(ErrorKind::kExists, 17, to);
  live_[to] = it->second;
  live_.erase(from);
  return {};
}

Status MemoryFileSystem::MakeBackup(const std::string& source, std::uint64_t id,
                                    const std::string& backup) {
  if (Status s = Check(Op::kBackup, backup); !s.ok()) return s;
  auto it = live_.find(source);
  if (it == live_.end()) return Missing(source);
  if (it->second->id != id) return Status::Changed(source);
  if (live_.count(backup) != 0) return Status::Error(ErrorKind::kExists, 17, backup);
  if (hard_links_) {
    live_[backup] = it->second;
    return {};
  }
  auto copy = NewNode();
  copy->data = it->second->data;
  copy->flushed = copy->data;
  live_[backup] = copy;
  return {};
}

Status MemoryFileSystem::Replace(const std::string& source, const std::string& target) {
  if (Status s = Check(Op::kReplace, target); !s.ok()) return s;
  auto it = live_.find(source);
  if (it == live_.end()) return Missing(source);
  live_[target] = it->second;
  live_.erase(source);
  return {};
}

Status MemoryFileSystem::SyncFolder(const std::string& folder) {
  if (Status s = Check(Op::kSyncFolder, folder); !s.ok()) return s;
  flushed_entries_ = live_;
  return {};
}

Result<FileStamp> MemoryFileSystem::Stamp(const std::string& path) {
  if (Status s = Check(Op::kStamp, path); !s.ok()) return s;
  auto it = live_.find(path);
  if (it == live_.end()) return Missing(path);
  return StampOf(*it->second);
}

Result<std::vector<std::string>> MemoryFileSystem::Names(const std::string& folder,
                                                         const std::string& prefix) {
  if (Status s = Check(Op::kList, folder + prefix); !s.ok()) return s;
  std::vector<std::string> names;
  for (auto it = live_.lower_bound(folder + prefix); it != live_.end(); ++it) {
    if (it->first.compare(0, folder.size() + prefix.size(), folder + prefix) != 0) break;
    const std::string name = it->first.substr(folder.size());
    if (name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

Result<std::unique_ptr<SaveLock>> MemoryFileSystem::LockSave(const std::string& path) {
  if (Status s = Check(Op::kLock, path); !s.ok()) return s;
  if (!locked_->insert(path).second) return Status::Taken(path);
  return std::unique_ptr<SaveLock>(std::make_unique<MemoryLock>(locked_, path));
}

}  // namespace varnholt::testing
