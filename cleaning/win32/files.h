// The layer's open files: the save being read (and the registry of held files that keeps
// the folder from opening them again), the new file being written, and how new files are
// made and copies taken. Not for use above the file layer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"
#include "cleaning/win32/base.h"

namespace varnholt::win32_layer {

// The files a folder's readers hold, each with a reader's handle. Some file systems (a FAT
// volume through FUSE among them) give an open handle other bytes than the file holds,
// zeros, once the file has been opened again; so the folder opens none of these by name,
// and asks a reader's handle instead. This is the one place that says why: the folder's
// HeldAt and MakeBackup and ntdll's calls point here (docs/design.md, "File-system
// workarounds", has the test).
class HeldFiles {
 public:
  void Hold(const FileKey& key, HANDLE h) { held_.push_back({key, h}); }

  void Release(HANDLE h) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->second == h) {
        held_.erase(it);
        return;
      }
    }
  }

  HANDLE Find(const FileKey& key) const {
    for (const auto& [k, h] : held_) {
      if (k == key) return h;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<FileKey, HANDLE>> held_;
};

class Win32ReadableFile final : public ReadableFile {
 public:
  Win32ReadableFile(Handle h, std::string path, std::shared_ptr<HeldFiles> held, FileKey key)
      : h_(std::move(h)), path_(std::move(path)), held_(std::move(held)) {
    held_->Hold(key, h_.get());
  }
  ~Win32ReadableFile() override { (void)Close(); }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30));
    if (!::ReadFile(h_.get(), buf, want, &got, nullptr)) return LastError(path_);
    return static_cast<std::size_t>(got);
  }

  Result<FileStamp> Stamp() override { return StampOf(h_.get(), path_); }

  Status Close() override {
    if (!h_.valid()) return {};
    held_->Release(h_.get());
    return CloseHandleOf(h_, path_);
  }

  HANDLE handle() const { return h_.get(); }
  const std::string& path() const { return path_; }

 private:
  Handle h_;
  std::string path_;
  std::shared_ptr<HeldFiles> held_;
};

Status WriteAll(HANDLE h, const std::string& path, const char* data, std::size_t n);

class Win32WritableFile final : public WritableFile {
 public:
  Win32WritableFile(Handle h, std::string path, std::vector<NotCarried> lost)
      : h_(std::move(h)), path_(std::move(path)), lost_(std::move(lost)) {}

  bool WritesOnAThread() const override { return true; }

  Status Append(std::string_view data) override {
    return WriteAll(h_.get(), path_, data.data(), data.size());
  }

  Status Sync() override {
    if (!::FlushFileBuffers(h_.get())) return LastError(path_);
    return {};
  }

  Status Close() override { return h_.valid() ? CloseHandleOf(h_, path_) : Status{}; }

  std::vector<NotCarried> NotCarriedOver() const override { return lost_; }

 private:
  Handle h_;
  std::string path_;
  std::vector<NotCarried> lost_;  // all taken over at the create
};

// The attributes a new file in like's place is created with: never read-only, since it is
// written now. Windows has no permission bits: the file gets its folder's inherited
// permissions, as the save did.
DWORD CreationAttributes(DWORD like);

// Creates a new file at path; fails on anything there, a link included, and follows
// nothing. Others may read it meanwhile; extra is DELETE for a file that must be able to
// remove itself.
Result<Handle> CreateExclusive(const std::wstring& path, const std::string& shown, DWORD attributes,
                               DWORD extra = 0);

// Copies all of from into to, from its start, and puts from's position back where it was:
// the run reads on from there.
Status CopyContents(HANDLE from, const std::string& from_shown, HANDLE to,
                    const std::string& to_shown);

// A full copy of the open file as the new file at path, on disk before it returns, with
// the original's time of last change, as a copy in Explorer keeps it, and what it carries
// (see CarryOver) as far as the system lets it. Nothing that exists
// is ever overwritten; a partial or unflushed copy removes itself.
Status CopyOpenFile(const Win32ReadableFile& source, const BY_HANDLE_FILE_INFORMATION& info,
                    const std::wstring& path, const std::string& shown);

}  // namespace varnholt::win32_layer
