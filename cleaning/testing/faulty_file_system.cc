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
      "open",   "create",  "read",        "write", "sync", "close", "delete",
      "backup", "replace", "sync-folder", "stamp", "lock", "none"};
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

Result<std::unique_ptr<ReadableFile>> FaultyFileSystem::OpenForReading(const std::string& path) {
  if (Status s = Check(Op::kOpen, path); !s.ok()) return s;
  Result<std::unique_ptr<ReadableFile>> file = base_.OpenForReading(path);
  if (!file.ok()) return file;
  return std::unique_ptr<ReadableFile>(
      std::make_unique<FaultyReadable>(*this, std::move(file.value()), path));
}

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::CreateNew(const std::string& path,
                                                                  const std::string& mode_of) {
  if (Status s = Check(Op::kCreate, path); !s.ok()) return s;
  Result<std::unique_ptr<WritableFile>> file = base_.CreateNew(path, mode_of);
  if (!file.ok()) return file;
  return std::unique_ptr<WritableFile>(
      std::make_unique<FaultyWritable>(*this, std::move(file.value()), path));
}

Status FaultyFileSystem::Delete(const std::string& path) {
  if (Status s = Check(Op::kDelete, path); !s.ok()) return s;
  return base_.Delete(path);
}

Status FaultyFileSystem::MakeBackup(const std::string& source, const std::string& backup) {
  if (Status s = Check(Op::kBackup, backup); !s.ok()) return s;
  return base_.MakeBackup(source, backup);
}

Status FaultyFileSystem::Replace(const std::string& source, const std::string& target) {
  if (Status s = Check(Op::kReplace, target); !s.ok()) return s;
  return base_.Replace(source, target);
}

Status FaultyFileSystem::SyncFolder(const std::string& folder) {
  if (Status s = Check(Op::kSyncFolder, folder); !s.ok()) return s;
  return base_.SyncFolder(folder);
}

Result<FileStamp> FaultyFileSystem::Stamp(const std::string& path) {
  if (Status s = Check(Op::kStamp, path); !s.ok()) return s;
  return base_.Stamp(path);
}

Result<std::unique_ptr<SaveLock>> FaultyFileSystem::LockSave(const std::string& path) {
  if (Status s = Check(Op::kLock, path); !s.ok()) return s;
  return base_.LockSave(path);
}

}  // namespace varnholt::testing
