#include "cleaning/testing/faulty_file_system.h"

namespace varnholt::testing {
namespace {

class FaultyReadable final : public ReadableFile {
 public:
  FaultyReadable(FaultyFileSystem& fs, std::unique_ptr<ReadableFile> base, std::string path)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (Status s = fs_.Check(Op::kRead, path_); !s.ok()) return s;
    return base_->Read(buf, n);
  }
  Result<FileStamp> Stamp() override {
    if (Status s = fs_.Check(Op::kStamp, path_); !s.ok()) return s;
    return base_->Stamp();
  }
  Status Close() override {
    if (Status s = fs_.Check(Op::kClose, path_); !s.ok()) {
      (void)base_->Close();
      return s;
    }
    return base_->Close();
  }
  // The wrapped layer's own file, which its folder's calls need.
  ReadableFile& base() { return *base_; }

 private:
  FaultyFileSystem& fs_;
  std::unique_ptr<ReadableFile> base_;
  std::string path_;
};

class FaultyWritable final : public WritableFile {
 public:
  FaultyWritable(FaultyFileSystem& fs, std::unique_ptr<WritableFile> base, std::string path)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}
  Status Append(std::string_view data) override {
    if (Status s = fs_.Check(Op::kWrite, path_); !s.ok()) {
      if (fs_.fault().short_write) (void)base_->Append(data.substr(0, data.size() / 2));
      return s;
    }
    return base_->Append(data);
  }
  bool WritesOnAThread() const override { return base_->WritesOnAThread(); }
  std::vector<NotCarried> NotCarriedOver() const override { return base_->NotCarriedOver(); }
  Status Sync() override {
    if (Status s = fs_.Check(Op::kSync, path_); !s.ok()) return s;
    return base_->Sync();
  }
  Status Close() override {
    if (Status s = fs_.Check(Op::kClose, path_); !s.ok()) {
      (void)base_->Close();
      return s;
    }
    return base_->Close();
  }

 private:
  FaultyFileSystem& fs_;
  std::unique_ptr<WritableFile> base_;
  std::string path_;
};

}  // namespace

const char* OpName(Op op) {
  static constexpr std::array<const char*, static_cast<int>(Op::kCount) + 1> kNames = {
      "open",    "create",      "read",  "write", "sync",        "close",  "delete", "backup",
      "replace", "sync-folder", "stamp", "lock",  "open-folder", "rename", "list",   "none"};
  return kNames[static_cast<int>(op)];
}

Status FaultyFileSystem::Check(Op op, const std::string& path) {
  const int n = ++calls_[static_cast<int>(op)];
  if (op != fault_.op) return {};
  if (n == fault_.nth || (fault_.persistent && n > fault_.nth)) {
    fired_ = true;
    const ErrorKind kind = fault_.short_write ? ErrorKind::kShortWrite : fault_.kind;
    return Status::Error(kind, fault_.native_code, path, "injected");
  }
  return {};
}

namespace {

// Files opened through this folder are wrapped, and the wrapped layer is given its own.
ReadableFile& Unwrapped(ReadableFile& file) { return static_cast<FaultyReadable&>(file).base(); }

class FaultyFolder final : public Folder {
 public:
  FaultyFolder(FaultyFileSystem& fs, std::unique_ptr<Folder> base, std::string folder)
      : fs_(fs), base_(std::move(base)), folder_(std::move(folder)) {}

  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& name) override {
    const std::string path = folder_ + name;
    if (Status s = fs_.Check(Op::kOpen, path); !s.ok()) return s;
    Result<std::unique_ptr<ReadableFile>> file = base_->OpenForReading(name);
    if (!file.ok()) return file;
    return std::unique_ptr<ReadableFile>(
        std::make_unique<FaultyReadable>(fs_, std::move(file.value()), path));
  }

  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& name,
                                                  ReadableFile* like) override {
    const std::string path = folder_ + name;
    if (Status s = fs_.Check(Op::kCreate, path); !s.ok()) return s;
    Result<std::unique_ptr<WritableFile>> file =
        base_->CreateNew(name, like != nullptr ? &Unwrapped(*like) : nullptr);
    if (!file.ok()) return file;
    return std::unique_ptr<WritableFile>(
        std::make_unique<FaultyWritable>(fs_, std::move(file.value()), path));
  }

  Status Delete(const std::string& name) override {
    if (Status s = fs_.Check(Op::kDelete, folder_ + name); !s.ok()) return s;
    return base_->Delete(name);
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (Status s = fs_.Check(Op::kRename, folder_ + from); !s.ok()) return s;
    return base_->Rename(from, to);
  }

  Status MakeBackup(ReadableFile& source, const std::string& source_name,
                    const std::string& backup) override {
    if (Status s = fs_.Check(Op::kBackup, folder_ + backup); !s.ok()) return s;
    return base_->MakeBackup(Unwrapped(source), source_name, backup);
  }

  Status Replace(const std::string& source, const std::string& target,
                 ReadableFile& held) override {
    if (Status s = fs_.Check(Op::kReplace, folder_ + target); !s.ok()) return s;
    return base_->Replace(source, target, Unwrapped(held));
  }

  Status Sync() override {
    if (Status s = fs_.Check(Op::kSyncFolder, folder_); !s.ok()) return s;
    return base_->Sync();
  }

  std::string LongName(const std::string& name) override { return base_->LongName(name); }

  Result<std::vector<std::string>> Names(const std::string& prefix) override {
    if (Status s = fs_.Check(Op::kList, folder_ + prefix); !s.ok()) return s;
    return base_->Names(prefix);
  }

  Result<FileStamp> Stamp(const std::string& name) override {
    if (Status s = fs_.Check(Op::kStamp, folder_ + name); !s.ok()) return s;
    return base_->Stamp(name);
  }

  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& save_name) override {
    if (Status s = fs_.Check(Op::kLock, folder_ + save_name); !s.ok()) return s;
    return base_->LockSave(save_name);
  }

 private:
  FaultyFileSystem& fs_;
  std::unique_ptr<Folder> base_;
  std::string folder_;
};

}  // namespace

Result<std::unique_ptr<Folder>> FaultyFileSystem::OpenFolder(const std::string& folder,
                                                             Acting acting) {
  if (Status s = Check(Op::kOpenFolder, folder); !s.ok()) return s;
  Result<std::unique_ptr<Folder>> base = base_.OpenFolder(folder, acting);
  if (!base.ok()) return base;
  return std::unique_ptr<Folder>(
      std::make_unique<FaultyFolder>(*this, std::move(base.value()), folder));
}

}  // namespace varnholt::testing
