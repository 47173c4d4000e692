// The file layer on Windows: wide-character API only, UTF-8 paths turned into UTF-16 at
// the call.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/win32_utf16.h"

namespace varnholt {

std::wstring Utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf16ToUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

namespace {

// Antivirus scanners and sync clients open a file for a moment right after it changes. The
// backup and the replace wait for them a little: 25 ms, 50 ms, ... over at most 10 tries.
constexpr int kTries = 10;
constexpr DWORD kRetryStepMs = 25;

// ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

ErrorKind KindOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::kAccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
      return ErrorKind::kNoSpace;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
      return ErrorKind::kIo;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return ErrorKind::kBusy;
    case ERROR_WRITE_PROTECT:
      return ErrorKind::kReadOnlyFs;
    case ERROR_DIRECTORY:
      return ErrorKind::kNotRegular;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::kNameTooLong;
    default:
      return ErrorKind::kOther;
  }
}

// The system's own words for err, without the trailing line end and full stop.
std::string SystemText(DWORD err) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return {};
  std::wstring_view words(text, n);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.remove_suffix(1);
  }
  std::string out = Utf16ToUtf8(words);
  ::LocalFree(text);
  return out;
}

Status WindowsError(const std::string& path, DWORD err) {
  return Status::Error(KindOf(err), static_cast<int>(err), path, SystemText(err));
}

Status LastError(const std::string& path) { return WindowsError(path, ::GetLastError()); }

bool Transient(const Status& s) {
  const auto err = static_cast<DWORD>(s.native_code());
  return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
         err == ERROR_LOCK_VIOLATION;
}

template <typename Op>
Status WithRetry(Op op) {
  for (int attempt = 1;; ++attempt) {
    Status s = op();
    if (s.ok() || attempt == kTries || !Transient(s)) return s;
    ::Sleep(kRetryStepMs * static_cast<DWORD>(attempt));
  }
}

// The name to hand to the API. The user's own path is refused at MAX_PATH (see
// OpenForReading), but the run's own files beside it are longer (the temporary file adds a
// suffix), and a relative path grows when the system resolves it: those go in the
// extended form, which has no such limit.
std::wstring ApiPath(const std::string& path) {
  std::wstring wide = Utf8ToUtf16(path);
  if (wide.rfind(LR"(\\?\)", 0) == 0 || wide.rfind(LR"(\\.\)", 0) == 0) return wide;
  const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return wide;
  full.resize(got);
  if (full.size() < MAX_PATH) return wide;
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// Owns one file handle.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

Status CloseHandleOf(Handle& h, const std::string& path) {
  if (!::CloseHandle(h.Release())) return LastError(path);
  return {};
}

Result<FileStamp> StampOf(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return LastError(path);
  FileStamp stamp;
  stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                              info.ftLastWriteTime.dwLowDateTime;
  stamp.mtime_ns = static_cast<std::int64_t>(ticks) * 100;
  // The index is unique within its volume, so mixing in the volume's serial number keeps
  // two files of one volume apart and tells a file moved in from another volume.
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.file_id = index ^ (std::uint64_t{info.dwVolumeSerialNumber} << 32);
  return stamp;
}

class Win32ReadableFile final : public ReadableFile {
 public:
  Win32ReadableFile(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30));
    if (!::ReadFile(h_.get(), buf, want, &got, nullptr)) return LastError(path_);
    return static_cast<std::size_t>(got);
  }

  Result<FileStamp> Stamp() override { return StampOf(h_.get(), path_); }

  Status Close() override { return h_.valid() ? CloseHandleOf(h_, path_) : Status{}; }

 private:
  Handle h_;
  std::string path_;
};

Status WriteAll(HANDLE h, const std::string& path, const char* data, std::size_t n) {
  while (n > 0) {
    DWORD done = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30));
    if (!::WriteFile(h, data, want, &done, nullptr)) return LastError(path);
    if (done == 0) return Status::Error(ErrorKind::kShortWrite, 0, path);
    data += done;
    n -= done;
  }
  return {};
}

class Win32WritableFile final : public WritableFile {
 public:
  Win32WritableFile(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  Status Append(std::string_view data) override {
    return WriteAll(h_.get(), path_, data.data(), data.size());
  }

  Status Sync() override {
    if (!::FlushFileBuffers(h_.get())) return LastError(path_);
    return {};
  }

  Status Close() override { return h_.valid() ? CloseHandleOf(h_, path_) : Status{}; }

 private:
  Handle h_;
  std::string path_;
};

// Opens an existing regular file. Sharing for reading only keeps writers out while we read,
// and makes the open fail while a writer (the game server) holds the file.
Result<Handle> OpenRegular(const std::string& path) {
  Handle h(::CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr));
  if (!h.valid()) return LastError(path);
  // Pipes, consoles and devices (CON.scp, \\.\pipe\x.scp) are no saves.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return Status::Error(ErrorKind::kNotRegular, 0, path);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return LastError(path);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Status::Error(ErrorKind::kNotRegular, 0, path);
  }
  return h;
}

Result<Handle> CreateExclusive(const std::string& path, const std::string& mode_of) {
  // Windows has no permission bits: the new file gets its folder's inherited permissions,
  // as the save did. What it can take over are the attributes that say how the file is
  // shown and indexed; never read-only, since it is written now.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (!mode_of.empty()) {
    const DWORD of = ::GetFileAttributesW(ApiPath(mode_of).c_str());
    if (of == INVALID_FILE_ATTRIBUTES) return LastError(mode_of);
    const DWORD kept = of & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept != 0) attributes = kept;
  }
  Handle h(::CreateFileW(ApiPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         attributes, nullptr));
  if (!h.valid()) return LastError(path);
  return h;
}

// Opens the copy just made and forces it to disk.
Status FlushCopy(const std::wstring& to, const std::string& backup) {
  Handle h(::CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return LastError(backup);
  if (!::FlushFileBuffers(h.get())) return LastError(backup);
  return CloseHandleOf(h, backup);
}

// A full copy of source as backup, on disk before it returns. CopyFileW is told to fail
// if the backup exists, so nothing that exists is ever overwritten; a partial or unflushed
// copy is removed.
Status CopyToNew(const std::string& source, const std::string& backup) {
  const std::wstring to = ApiPath(backup);
  if (!::CopyFileW(ApiPath(source).c_str(), to.c_str(), TRUE)) {
    const DWORD err = ::GetLastError();
    // With fail-if-exists, any other failure is about a file the copy made itself.
    if (KindOf(err) != ErrorKind::kExists) ::DeleteFileW(to.c_str());
    return WindowsError(backup, err);
  }
  if (Status s = FlushCopy(to, backup); !s.ok()) {
    ::DeleteFileW(to.c_str());
    return s;
  }
  return {};
}

// The save's lock is a file beside it, not the save: the save is replaced by a rename while
// the run still needs the lock, and a run opening the save then would find the new file.
constexpr const char* kLockSuffix = ".varnholt-lock";

// The lock file, shared with no one: while its handle is open, every other open of it fails
// with a sharing violation. The system removes it once the handle closes, which it does
// for a program that ends however it ends.
class Win32SaveLock final : public SaveLock {
 public:
  explicit Win32SaveLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};

class Win32FileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& path) override {
    // The limit of a classic Windows file name, as the user's path is concerned.
    if (Utf8ToUtf16(path).size() >= MAX_PATH) {
      return WindowsError(path, ERROR_FILENAME_EXCED_RANGE);
    }
    Result<Handle> h = OpenRegular(path);
    if (!h.ok()) return h.status();
    return std::unique_ptr<ReadableFile>(
        std::make_unique<Win32ReadableFile>(std::move(h.value()), path));
  }

  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                  const std::string& mode_of) override {
    Result<Handle> h = CreateExclusive(path, mode_of);
    if (!h.ok()) return h.status();
    return std::unique_ptr<WritableFile>(
        std::make_unique<Win32WritableFile>(std::move(h.value()), path));
  }

  Status Delete(const std::string& path) override {
    const std::wstring wide = ApiPath(path);
    return WithRetry([&] {
      if (!::DeleteFileW(wide.c_str())) return LastError(path);
      return Status{};
    });
  }

  Status MakeBackup(const std::string& source, const std::string& backup) override {
    const std::wstring from = ApiPath(source);
    const std::wstring to = ApiPath(backup);
    return WithRetry([&] {
      if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return Status{};
      const Status link = LastError(backup);
      if (link.kind() == ErrorKind::kExists || link.kind() == ErrorKind::kNotFound) return link;
      // FAT, exFAT and many network shares have no hard links; a copy serves as well.
      return CopyToNew(source, backup);
    });
  }

  Status Replace(const std::string& source, const std::string& target) override {
    // One rename on the same volume; never a delete of the target followed by a move, which
    // would leave a moment without a save.
    const std::wstring from = ApiPath(source);
    const std::wstring to = ApiPath(target);
    return WithRetry([&] {
      if (!::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return LastError(target);
      }
      return Status{};
    });
  }

  // Nothing to do: Windows offers no flush of a folder's entries to a normal user (a folder
  // handle flushes only with volume rights). NTFS logs its metadata changes in order, so the
  // backup's link is in the log before the replace, and MOVEFILE_WRITE_THROUGH returns only
  // once the rename itself is on disk.
  Status SyncFolder(const std::string& /*folder*/) override { return {}; }

  Result<FileStamp> Stamp(const std::string& path) override {
    // Attributes only, sharing everything, so that the look never gets in anyone's way.
    Handle h(::CreateFileW(ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return LastError(path);
    return StampOf(h.get(), path);
  }

  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& path) override {
    // Opening one that a power loss left behind is as good as making it.
    const std::string lock = path + kLockSuffix;
    Handle h(::CreateFileW(ApiPath(lock).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!h.valid()) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_SHARING_VIOLATION) return Status::Error(ErrorKind::kTaken, 0, path);
      return WindowsError(lock, err);
    }
    return std::unique_ptr<SaveLock>(std::make_unique<Win32SaveLock>(std::move(h)));
  }
};

}  // namespace

FileSystem& PlatformFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

}  // namespace varnholt
