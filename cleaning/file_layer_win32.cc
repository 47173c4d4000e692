// The file layer on Windows: wide-character API only, UTF-8 paths turned into UTF-16 at
// the call.
//
// Windows has no calls relative to an open folder: a Folder joins its names to the
// folder's path. Two things keep that path leading to the folder that was opened. The path
// is the one the system resolved at the open (no link on the way is followed again), and
// the folder's own handle is held without leave to delete, so that nobody can rename or
// remove the folder while the run works in it.
//
// Symbolic links: Windows has no simple way to ask who made one, and only an administrator
// (or a developer-mode user) can make one at all, so a save that is a link is followed.
// Nothing else at a name is: the run's own names (the backup, the temporary file, the lock)
// are created or opened without following reparse points, and a save that is one gets a
// copied backup, never a second name of whatever it points to.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/names.h"
#include "cleaning/utf16_win32.h"

namespace varnholt {
namespace {

// Antivirus scanners and sync clients open a file for a moment right after it changes. The
// backup and the replace wait for them a little: 25 ms, 50 ms, ... over at most 10 tries.
constexpr int kTries = 10;
constexpr DWORD kRetryStepMs = 25;

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a user sets, which a file made in another's place takes over (read-only
// only at the replace, since the new file is written first). The others change by
// themselves: the archive bit with every write and every backup program, the state of a
// cloud folder's file when it is read; in a stamp they would make an untouched save look
// changed.
constexpr DWORD kUserAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What an ordinary file is not.
constexpr DWORD kNotOrdinary =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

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

// Runs op until it succeeds or fails in a way that does not pass by itself. op sets its
// argument for a failure that reads as transient but lasts: the read-only attribute, too,
// answers with ERROR_ACCESS_DENIED, and waiting never clears it.
template <typename Op>
Status WithRetry(Op op) {
  for (int attempt = 1;; ++attempt) {
    bool lasting = false;
    Status s = op(lasting);
    if (s.ok() || lasting || attempt == kTries || !Transient(s)) return s;
    ::Sleep(kRetryStepMs * static_cast<DWORD>(attempt));
  }
}

// A folder's path in the extended form, which has no length limit: the run's own names
// beside the save are longer than the save's (the temporary file adds a suffix), and a
// relative path grows when the system resolves it.
std::wstring ExtendedPath(const std::string& folder) {
  std::wstring wide = Utf8ToUtf16(folder.empty() ? std::string(".") : folder);
  if (wide.rfind(LR"(\\?\)", 0) == 0 || wide.rfind(LR"(\\.\)", 0) == 0) return wide;
  const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return wide;
  full.resize(got);
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// The path the system resolved for an open folder, links and short names taken out, or
// empty where the file system cannot tell.
std::wstring ResolvedPath(HANDLE folder) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto room = static_cast<DWORD>(path.size());
    const DWORD got = ::GetFinalPathNameByHandleW(folder, path.data(), room, VOLUME_NAME_DOS);
    if (got == 0) return {};
    if (got < room) {
      path.resize(got);
      return path;
    }
    path.resize(got);  // too small: got is the room it needs
  }
  return {};
}

// Owns one file handle.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = other.Release();
    }
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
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

// Opens what a name stands for itself, a link not followed, a folder too. By default for
// its attributes only, which no share mode keeps out, or is kept out by.
Handle OpenItself(const std::wstring& path, DWORD access = FILE_READ_ATTRIBUTES) {
  return Handle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

Result<BY_HANDLE_FILE_INFORMATION> InfoOf(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return LastError(path);
  return info;
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// Which file it is: the volume's serial number and the file's index on that volume.
struct FileKey {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey KeyOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool Ordinary(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & kNotOrdinary) == 0;
}

// A file time (100 ns ticks since 1601) as nanoseconds since 1970, 0 for none. Unsigned
// arithmetic wraps where signed would overflow (times more than 292 years from 1970); a
// stamp is only ever compared, and a wrapped time compares as well.
std::int64_t UnixNanoseconds(LONGLONG file_time) {
  if (file_time == 0) return 0;
  constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(file_time) - kTicksFrom1601To1970) *
                                   100);
}

Result<FileStamp> StampOf(HANDLE h, const std::string& path) {
  Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(h, path);
  if (!info.ok()) return info.status();
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    return LastError(path);
  }
  FileStamp stamp;
  stamp.size = SizeOf(info.value());
  stamp.mtime_ns = UnixNanoseconds(basic.LastWriteTime.QuadPart);
  stamp.ctime_ns = UnixNanoseconds(basic.ChangeTime.QuadPart);
  // The index is unique within its volume, so mixing in the volume's serial number keeps
  // two files of one volume apart and tells a file moved in from another volume.
  const FileKey key = KeyOf(info.value());
  stamp.file_id = key.index ^ (std::uint64_t{key.volume} << 32);
  stamp.mode = info.value().dwFileAttributes & kUserAttributes;
  return stamp;
}

// Sets the read-only attribute of the file open as h, or clears it, keeping the others.
Status SetReadOnly(HANDLE h, DWORD attributes, bool read_only, const std::string& path) {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = read_only ? (attributes | FILE_ATTRIBUTE_READONLY)
                                   : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
    return LastError(path);
  }
  return {};
}

// Removes the file open as h once the handle closes: that very file, whatever has its
// name meanwhile. h needs DELETE access.
Status DeleteOnClose(HANDLE h, const std::string& path) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) {
    return LastError(path);
  }
  return {};
}

// Renames the file open as h within its folder (a name without a folder says so), never
// over another.
Status RenameWithin(HANDLE h, const std::string& name, const std::string& shown) {
  const std::wstring wide = Utf8ToUtf16(name);
  const std::size_t size = sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t);
  std::unique_ptr<char[]> buf(new char[size]());
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.get());
  info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), info->FileName);
  if (!::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(size))) {
    return LastError(shown);
  }
  return {};
}

// A name for a file on its way out that no one else uses: the run's own, with the
// process and a count.
std::string AsideName(const std::string& name) {
  static std::atomic<unsigned> count{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".varnholt-gone-%lx-%x", ::GetCurrentProcessId(),
                count.fetch_add(1));
  return name + suffix;
}

// Removes a name as rm does: a link itself, never what it points to, and a read-only file
// as well as any, its attribute cleared first (the system refuses to delete it otherwise,
// and waiting never changes that: lasting says so). A folder is refused, and so is a
// read-only link. The file's other names keep the attribute.
//
// A file may be open elsewhere with leave to delete: under another of its names (the run
// holds the save while it removes the old backup, which a stopped run left as a second name
// of the save), or by another program (a scanner, a sync client). Windows removes a name of
// an open file only when its last handle closes, and until then the name cannot be made
// again; renamed aside first, the name is free at once, and the aside name goes with the
// last handle (a power loss meanwhile leaves it behind).
Status RemoveName(const std::wstring& path, const std::string& name, const std::string& shown,
                  bool& lasting) {
  Handle h = OpenItself(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (!h.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    h = OpenItself(path, DELETE | FILE_READ_ATTRIBUTES);  // the attribute may not need it
  }
  if (!h.valid()) return LastError(shown);
  Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(h.get(), shown);
  if (!info.ok()) return info.status();
  const DWORD attributes = info.value().dwFileAttributes;
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || (read_only && !Ordinary(info.value()))) {
    lasting = true;
    return WindowsError(shown, ERROR_ACCESS_DENIED);
  }
  if (read_only) {
    if (Status s = SetReadOnly(h.get(), attributes, false, shown); !s.ok()) {
      lasting = true;
      return s;
    }
  }
  // A file of one name that cannot be renamed may still be deleted, as before; one of
  // several names that stayed in place would block the name for as long as the save is held.
  const bool others = info.value().nNumberOfLinks > 1;
  const Status moved = RenameWithin(h.get(), AsideName(name), shown);
  Status s = moved.ok() || !others ? DeleteOnClose(h.get(), shown) : moved;
  if (!s.ok() && moved.ok()) (void)RenameWithin(h.get(), name, shown);
  // The attribute is checked when the deletion is asked for, not when it happens: the
  // other names get it back.
  if (read_only && (others || !s.ok())) (void)SetReadOnly(h.get(), attributes, true, shown);
  if (!s.ok()) return s;
  return CloseHandleOf(h, shown);
}

// Calls of ntdll, which every Windows process has loaded: looked up there, so that the
// program imports nothing more.
template <typename Fn>
Fn NtCall(const char* name) {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

struct NtIoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};

// The system's error code for a call's status, 0 for success.
DWORD ErrorOfStatus(LONG status) {
  if (status >= 0) return 0;
  using ToError = ULONG(WINAPI*)(LONG);
  static const auto to_error = NtCall<ToError>("RtlNtStatusToDosError");
  return to_error != nullptr ? to_error(status) : ERROR_GEN_FAILURE;
}

// A second name `name` in the folder open as dir for the file open as h, made through the
// handle, so that the file is not opened again by its name (see HeldFiles below). Returns
// the system's error code, 0 once the name is made.
DWORD LinkOpenFile(HANDLE h, HANDLE dir, const std::wstring& name) {
  struct LinkInformation {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;  // in bytes
    WCHAR file_name[1];
  };
  using SetInformation = LONG(WINAPI*)(HANDLE, NtIoStatus*, void*, ULONG, int);
  constexpr int kFileLinkInformation = 11;
  static const auto set = NtCall<SetInformation>("NtSetInformationFile");
  if (set == nullptr) return ERROR_NOT_SUPPORTED;
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(LinkInformation, file_name) + bytes;
  std::unique_ptr<char[]> buf(new char[size + sizeof(wchar_t)]());
  auto* info = reinterpret_cast<LinkInformation*>(buf.get());
  info->replace_if_exists = FALSE;
  info->root_directory = dir;
  info->file_name_length = static_cast<ULONG>(bytes);
  std::memcpy(info->file_name, name.data(), bytes);
  NtIoStatus io{};
  return ErrorOfStatus(set(h, &io, info, static_cast<ULONG>(size), kFileLinkInformation));
}

// Whether the volume of the file open as h says it makes second names. Wine says not on
// any volume, and links where the system below it does.
bool VolumeLinks(HANDLE h) {
  DWORD flags = 0;
  return ::GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
}

// A folder's entry as the folder lists it: no handle of the file is opened.
struct ListedEntry {
  DWORD attributes = 0;
  std::uint64_t index = 0;  // the file's index on its volume
  std::wstring name;        // the long name, whatever form of it was asked for
  bool by_alias = false;    // found by its short name, not its long one
};

// The entry `name` of the folder open as dir (with leave to list it). kNotFound where there
// is none; any other failure says the listing cannot be had this way.
Result<ListedEntry> ListEntry(HANDLE dir, const std::wstring& name, const std::string& shown) {
  struct CountedName {
    USHORT length, maximum_length;  // in bytes
    PWSTR buffer;
  };
  using QueryDirectory = LONG(WINAPI*)(HANDLE, HANDLE, void*, void*, NtIoStatus*, void*, ULONG, int,
                                       BOOLEAN, CountedName*, BOOLEAN);
  constexpr int kFileIdBothDirectoryInformation = 37;
  static const auto query = NtCall<QueryDirectory>("NtQueryDirectoryFile");
  if (query == nullptr) return WindowsError(shown, ERROR_NOT_SUPPORTED);
  if (name.size() > 255 || name.find_first_of(L"*?<>\"") != std::wstring::npos) {
    return WindowsError(shown, ERROR_INVALID_NAME);  // a pattern, not a name
  }
  std::wstring pattern = name;
  CountedName wanted{static_cast<USHORT>(pattern.size() * sizeof(wchar_t)),
                     static_cast<USHORT>(pattern.size() * sizeof(wchar_t)), pattern.data()};
  // One entry and its name of at most 255 characters.
  alignas(8) char buf[sizeof(FILE_ID_BOTH_DIR_INFO) + 256 * sizeof(wchar_t)];
  // A handle of its own: a listing keeps the pattern of its handle's first query.
  Handle listing(
      ::ReOpenFile(dir, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!listing.valid()) return LastError(shown);
  NtIoStatus io{};
  const DWORD err =
      ErrorOfStatus(query(listing.get(), nullptr, nullptr, nullptr, &io, buf, sizeof buf,
                          kFileIdBothDirectoryInformation, TRUE, &wanted, TRUE));
  if (err == ERROR_NO_MORE_FILES || err == ERROR_FILE_NOT_FOUND) {
    return WindowsError(shown, ERROR_FILE_NOT_FOUND);
  }
  if (err != 0) return WindowsError(shown, err);
  const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf);
  // The entry of that name, long or short, in any letter case, or the listing is not to be
  // trusted.
  auto same = [&](const WCHAR* s, std::size_t bytes) {
    return ::CompareStringOrdinal(s, static_cast<int>(bytes / sizeof(wchar_t)), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  };
  const bool by_long = same(info->FileName, info->FileNameLength);
  if (!by_long && !same(info->ShortName, static_cast<std::size_t>(info->ShortNameLength))) {
    return WindowsError(shown, ERROR_INVALID_DATA);
  }
  ListedEntry entry;
  entry.by_alias = !by_long;
  entry.attributes = info->FileAttributes;
  entry.index = static_cast<std::uint64_t>(info->FileId.QuadPart);
  entry.name.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
  return entry;
}

// The files a folder's readers hold, each with a reader's handle. Some file systems (a FAT
// volume through FUSE among them) give an open handle other bytes than the file holds,
// zeros, once the file has been opened again; so the folder opens none of these by name,
// and asks a reader's handle instead.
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

  bool WritesOnAThread() const override { return true; }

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

// The attributes a new file in like's place is created with: never read-only, since it is
// written now. Windows has no permission bits: the file gets its folder's inherited
// permissions, as the save did.
DWORD CreationAttributes(DWORD like) {
  const DWORD kept = like & kUserAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

// Creates a new file at path; fails on anything there, a link included, and follows
// nothing. Others may read it meanwhile; extra is DELETE for a file that must be able to
// remove itself.
Result<Handle> CreateExclusive(const std::wstring& path, const std::string& shown, DWORD attributes,
                               DWORD extra = 0) {
  Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE | extra, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return LastError(shown);
  return h;
}

// Copies all of from into to, from its start, and puts from's position back where it was:
// the run reads on from there.
Status CopyContents(HANDLE from, const std::string& from_shown, HANDLE to,
                    const std::string& to_shown) {
  LARGE_INTEGER zero{}, was{};
  if (!::SetFilePointerEx(from, zero, &was, FILE_CURRENT)) return LastError(from_shown);
  Status s;
  if (!::SetFilePointerEx(from, zero, nullptr, FILE_BEGIN)) s = LastError(from_shown);
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  while (s.ok()) {
    DWORD got = 0;
    if (!::ReadFile(from, buf.get(), static_cast<DWORD>(kCopyChunk), &got, nullptr)) {
      s = LastError(from_shown);
    } else if (got == 0) {
      break;
    } else {
      s = WriteAll(to, to_shown, buf.get(), got);
    }
  }
  if (!::SetFilePointerEx(from, was, nullptr, FILE_BEGIN) && s.ok()) s = LastError(from_shown);
  return s;
}

// A full copy of the open file as the new file at path, on disk before it returns, with
// the original's time of last change, as a copy in Explorer keeps it. Nothing that exists
// is ever overwritten; a partial or unflushed copy removes itself.
Status CopyOpenFile(const Win32ReadableFile& source, const BY_HANDLE_FILE_INFORMATION& info,
                    const std::wstring& path, const std::string& shown) {
  Result<Handle> out =
      CreateExclusive(path, shown, CreationAttributes(info.dwFileAttributes), DELETE);
  if (!out.ok()) return out.status();
  const HANDLE h = out.value().get();
  Status s = CopyContents(source.handle(), source.path(), h, shown);
  if (s.ok()) (void)::SetFileTime(h, nullptr, nullptr, &info.ftLastWriteTime);
  if (s.ok() && !::FlushFileBuffers(h)) s = LastError(shown);
  if (!s.ok()) {
    (void)DeleteOnClose(h, shown);
    return s;
  }
  return CloseHandleOf(out.value(), shown);
}

// What a run may take for its lock file: its own, or one a power loss left behind, an
// empty ordinary file with no other name. Anything else at that name may be a trap laid by
// whoever can write the folder (a link to a file of theirs, a second name of a file the run
// must not touch), and is left alone. Windows gives no simple owner to check: to remove
// the file at all, the run needs the right to delete it.
bool UsableLockFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) && Ordinary(info) && info.nNumberOfLinks == 1 &&
         SizeOf(info) == 0;
}

// The lock file, shared with no one: while its handle is open, every other open of it
// fails with a sharing violation. The system removes it once the handle closes, which it
// does for a program that ends however it ends.
class Win32SaveLock final : public SaveLock {
 public:
  explicit Win32SaveLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};

// A folder as its path, resolved once, and a handle that keeps it at that path.
class Win32Folder final : public Folder {
 public:
  Win32Folder(Handle dir, DWORD volume, std::string folder, std::wstring base)
      : dir_(std::move(dir)), volume_(volume), folder_(std::move(folder)), base_(std::move(base)) {}

  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& name) override {
    const std::string shown = Shown(name);
    if (Status s = CheckName(name); !s.ok()) return s;
    // The limit of a classic Windows file name, as the user's path is concerned.
    if (Utf8ToUtf16(shown).size() >= MAX_PATH) {
      return WindowsError(shown, ERROR_FILENAME_EXCED_RANGE);
    }
    // Sharing for reading keeps writers out while the run has the file, and makes the open
    // fail while a writer (the game server) holds it. Sharing for deleting lets the run
    // remove the file's other names meanwhile (an old backup that a stopped run left as a
    // second name of the save); a rename or removal of the save itself is seen by the
    // run's look at its name.
    Handle h(::CreateFileW(At(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) {
      const DWORD err = ::GetLastError();
      // Windows answers a folder as it answers a file it may not read: the attributes tell.
      const DWORD attributes = ::GetFileAttributesW(At(name).c_str());
      if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Status::Error(ErrorKind::kFolder, static_cast<int>(err), shown, SystemText(err));
      }
      return WindowsError(shown, err);
    }
    // Pipes, consoles and devices are no saves.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
      return Status::Error(ErrorKind::kNotRegular, 0, shown);
    }
    Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(h.get(), shown);
    if (!info.ok()) return info.status();
    if (info.value().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Status::Error(ErrorKind::kFolder, 0, shown);
    }
    return std::unique_ptr<ReadableFile>(
        std::make_unique<Win32ReadableFile>(std::move(h), shown, held_, KeyOf(info.value())));
  }

  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& name,
                                                  const FileStamp* like) override {
    const std::string shown = Shown(name);
    if (Status s = CheckName(name); !s.ok()) return s;
    Result<Handle> h =
        CreateExclusive(At(name), shown, CreationAttributes(like != nullptr ? like->mode : 0));
    if (!h.ok()) return h.status();
    return std::unique_ptr<WritableFile>(
        std::make_unique<Win32WritableFile>(std::move(h.value()), shown));
  }

  Status Delete(const std::string& name) override {
    const std::string shown = Shown(name);
    if (Status s = CheckName(name); !s.ok()) return s;
    const std::wstring path = At(name);
    return WithRetry([&](bool& lasting) { return RemoveName(path, name, shown, lasting); });
  }

  Status MakeBackup(ReadableFile& source, const std::string& source_name,
                    const std::string& backup) override {
    const std::string source_shown = Shown(source_name), shown = Shown(backup);
    if (Status s = CheckName(source_name); !s.ok()) return s;
    if (Status s = CheckName(backup); !s.ok()) return s;
    auto* file = dynamic_cast<Win32ReadableFile*>(&source);
    if (file == nullptr) return Status::Error(ErrorKind::kOther, 0, source_shown);
    Result<BY_HANDLE_FILE_INFORMATION> held = InfoOf(file->handle(), source_shown);
    if (!held.ok()) return held.status();
    const std::wstring to = At(backup);

    // What the save's name stands for itself. A link (or any reparse point: a file of a
    // cloud folder is one too) gets a copy: a second name made through the link would be
    // one of the file it points to, which keeps its name when the replace puts the
    // cleaned copy in place of the link, and shows whatever it holds next.
    Result<Seen> at_name = Look(source_name);
    if (!at_name.ok()) return at_name.status();
    if (at_name.value().attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return WithRetry([&](bool&) { return CopyOpenFile(*file, held.value(), to, shown); });
    }
    const FileKey key = KeyOf(held.value());
    if (!(at_name.value().key == key)) return Status::Error(ErrorKind::kChanged, 0, source_shown);
    const std::wstring name = Utf8ToUtf16(backup);
    return WithRetry([&](bool& lasting) {
      DWORD err = LinkOpenFile(file->handle(), dir_.get(), name);
      if (err == ERROR_ACCESS_DENIED && VolumeLinks(file->handle())) {
        // The system may want leave to write the file's attributes for a second name, which
        // the run's own handle lacks; a handle with it, on the same file, serves.
        Handle writer = OpenItself(At(source_name), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
        if (writer.valid()) {
          Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(writer.get(), source_shown);
          if (!info.ok()) return info.status();
          if (!(KeyOf(info.value()) == key)) {
            return Status::Error(ErrorKind::kChanged, 0, source_shown);
          }
          err = LinkOpenFile(writer.get(), dir_.get(), name);
        }
      }
      if (err != 0) {
        const Status link = WindowsError(shown, err);
        if (link.kind() == ErrorKind::kExists || link.kind() == ErrorKind::kNotFound) return link;
        // FAT, exFAT and many network shares have no hard links: a copy serves as well.
        return CopyOpenFile(*file, held.value(), to, shown);
      }
      lasting = true;  // the name exists now: a second try would only find it
      return CheckLinked(backup, key);
    });
  }

  Status Rename(const std::string& from, const std::string& to) override {
    const std::string shown = Shown(to);
    if (Status s = CheckName(from); !s.ok()) return s;
    if (Status s = CheckName(to); !s.ok()) return s;
    const std::wstring old_path = At(from), new_path = At(to);
    const DWORD attributes = ::GetFileAttributesW(old_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError(Shown(from));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return WindowsError(Shown(from), ERROR_DIRECTORY);
    }
    // Without MOVEFILE_REPLACE_EXISTING nothing at the new name is replaced; a link is moved
    // as itself.
    return WithRetry([&](bool&) -> Status {
      if (::MoveFileExW(old_path.c_str(), new_path.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
      return LastError(shown);
    });
  }

  Status Replace(const std::string& source, const std::string& target,
                 ReadableFile& held) override {
    Status s = ReplaceHeld(source, target, held);
    (void)held.Close();  // a second close of a closed file does nothing
    return s;
  }

  // Nothing to do: Windows offers no flush of a folder's entries to a normal user (a folder
  // handle flushes only with volume rights). NTFS logs its metadata changes in order, so the
  // backup's link is in the log before the replace, and MOVEFILE_WRITE_THROUGH returns only
  // once the rename itself is on disk.
  Status Sync() override { return {}; }

  Result<FileStamp> Stamp(const std::string& name) override {
    const std::string shown = Shown(name);
    if (Status s = CheckName(name); !s.ok()) return s;
    // A file that a reader holds is asked through its handle.
    if (Result<Seen> seen = Look(name); seen.ok()) {
      if (HANDLE h = held_->Find(seen.value().key); h != nullptr) return StampOf(h, shown);
    }
    // Attributes only, sharing everything, so that the look never gets in anyone's way.
    Handle h(::CreateFileW(At(name).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return LastError(shown);
    return StampOf(h.get(), shown);
  }

  Result<std::vector<std::string>> Names(const std::string& prefix) override {
    const std::string shown = folder_.empty() ? std::string(".") : folder_;
    if (!prefix.empty() && !CheckName(prefix).ok()) return WindowsError(shown, ERROR_INVALID_NAME);
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileExW((base_ + Utf8ToUtf16(prefix) + L"*").c_str(), FindExInfoBasic,
                                  &found, FindExSearchNameMatch, nullptr, 0);
    std::vector<std::string> names;
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
      return LastError(shown);
    }
    DWORD err = 0;
    for (;;) {
      // The search matches in any letter case and short names too: only the names that
      // begin with the prefix as they stand.
      std::string name = Utf16ToUtf8(found.cFileName);
      if (name.starts_with(prefix) && name != "." && name != "..") names.push_back(std::move(name));
      if (!::FindNextFileW(h, &found)) {
        err = ::GetLastError();
        break;
      }
    }
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return WindowsError(shown, err);
    return names;
  }

  std::string LongName(const std::string& name) override {
    if (!CheckName(name).ok()) return name;
    Result<ListedEntry> listed = ListEntry(dir_.get(), Utf8ToUtf16(name), Shown(name));
    if (!listed.ok() || !listed.value().by_alias) return name;
    return Utf16ToUtf8(listed.value().name);
  }

  Result<std::unique_ptr<SaveLock>> LockSave(const std::string& save_name) override {
    const std::string name = LockFileName(save_name), shown = Shown(name);
    if (Status s = CheckName(name); !s.ok()) return s;
    const std::wstring path = At(name);
    // First a look that changes nothing, since the lock's own open removes, on its close,
    // whatever it opened.
    if (Handle seen = OpenItself(path); seen.valid() && !UsableLockFile(seen.get())) {
      return Status::Error(ErrorKind::kForeign, 0, shown);
    }
    // Opening one that a power loss left behind is as good as making it. The link itself
    // is opened, never what it points to: closing the handle removes what it opened.
    Handle h(::CreateFileW(
        path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_SHARING_VIOLATION) {
        return Status::Error(ErrorKind::kTaken, 0, Shown(save_name));
      }
      return WindowsError(shown, err);
    }
    // Put there since the look: only that name goes with the handle.
    if (!UsableLockFile(h.get())) return Status::Error(ErrorKind::kForeign, 0, shown);
    return std::unique_ptr<SaveLock>(std::make_unique<Win32SaveLock>(std::move(h)));
  }

 private:
  std::string Shown(const std::string& name) const { return folder_ + name; }
  std::wstring At(const std::string& name) const { return base_ + Utf8ToUtf16(name); }

  // A name inside the folder: no separator, and no colon, which would name a stream of
  // another file (or, after a drive letter, a path of its own).
  Status CheckName(const std::string& name) const {
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos) {
      return WindowsError(Shown(name), ERROR_INVALID_NAME);
    }
    return {};
  }

  // What a name of the folder stands for itself: its attributes and which file it is. Taken
  // from the folder's listing where it can be had, so that no file is opened (see
  // HeldFiles); else from the name opened itself (see OpenItself).
  struct Seen {
    DWORD attributes = 0;
    FileKey key;
  };
  Result<Seen> Look(const std::string& name) {
    const std::string shown = Shown(name);
    Result<ListedEntry> listed = ListEntry(dir_.get(), Utf8ToUtf16(name), shown);
    if (listed.ok()) return Seen{listed.value().attributes, FileKey{volume_, listed.value().index}};
    if (listed.status().kind() == ErrorKind::kNotFound) return listed.status();
    Handle h = OpenItself(At(name));
    if (!h.valid()) return LastError(shown);
    Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(h.get(), shown);
    if (!info.ok()) return info.status();
    return Seen{info.value().dwFileAttributes, KeyOf(info.value())};
  }

  // The new backup name must be the file the run has open: between the check of the save's
  // name and the link, someone may have put another file there. Such a name is removed
  // again, the very file that was found at it.
  Status CheckLinked(const std::string& name, const FileKey& want) {
    const std::string shown = Shown(name);
    Result<Seen> seen = Look(name);
    if (!seen.ok()) return seen.status();
    if ((seen.value().attributes & kNotOrdinary) == 0 && seen.value().key == want) return {};
    // Opened again with leave to delete, which another program's open may refuse (so the
    // look did without), and removed if it is still the file that was found.
    const FileKey found = seen.value().key;
    if (Handle h = OpenItself(At(name), DELETE | FILE_READ_ATTRIBUTES); h.valid()) {
      Result<BY_HANDLE_FILE_INFORMATION> again = InfoOf(h.get(), shown);
      if (again.ok() && KeyOf(again.value()) == found) (void)DeleteOnClose(h.get(), shown);
    }
    return Status::Error(ErrorKind::kChanged, 0, shown);
  }

  Status ReplaceHeld(const std::string& source, const std::string& target, ReadableFile& held);

  Handle dir_;
  DWORD volume_;  // the serial number of the folder's volume
  std::shared_ptr<HeldFiles> held_ = std::make_shared<HeldFiles>();
  std::string folder_;  // as the run gave it, for the paths in failures
  std::wstring base_;   // resolved, extended, ending in a separator
};

// One rename on the same volume; never a delete of the target followed by a move, which
// would leave a moment without a save.
//
// A read-only save stays read-only, but Windows renames nothing over a read-only file: the
// new file is made read-only first (a read-only file may still be renamed), the save's
// attribute is cleared just before the rename and put back if the rename fails. The save
// keeps its contents throughout; a crash in between leaves it writable, nothing worse. The
// old file's other name, the backup's link, stays writable after the rename, so that the
// next run removes it without ado.
Status Win32Folder::ReplaceHeld(const std::string& source, const std::string& target,
                                ReadableFile& held) {
  const std::string shown = Shown(target), source_shown = Shown(source);
  if (Status s = CheckName(source); !s.ok()) return s;
  if (Status s = CheckName(target); !s.ok()) return s;
  const std::wstring from = At(source), to = At(target);
  Result<FileStamp> before = held.Stamp();
  if (!before.ok()) return before.status();

  // Both as the names stand for themselves: the new file, and the save unless its name is
  // a link (which the rename replaces, attribute and all).
  Handle made, old;
  DWORD made_attributes = 0, old_attributes = 0;
  if (before.value().mode & FILE_ATTRIBUTE_READONLY) {
    made = OpenItself(from, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!made.valid()) return LastError(source_shown);
    Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(made.get(), source_shown);
    if (!info.ok()) return info.status();
    if (!Ordinary(info.value())) return Status::Error(ErrorKind::kForeign, 0, source_shown);
    made_attributes = info.value().dwFileAttributes;
    old = OpenItself(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!old.valid()) return LastError(shown);
    Result<BY_HANDLE_FILE_INFORMATION> old_info = InfoOf(old.get(), shown);
    if (!old_info.ok()) return old_info.status();
    if (old_info.value().dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      old = Handle();
    } else {
      Result<FileStamp> at_name = StampOf(old.get(), shown);
      if (!at_name.ok()) return at_name.status();
      if (at_name.value().file_id != before.value().file_id) {
        return Status::Error(ErrorKind::kChanged, 0, shown);
      }
      old_attributes = old_info.value().dwFileAttributes;
    }
    if (Status s = SetReadOnly(made.get(), made_attributes, true, source_shown); !s.ok()) {
      return s;
    }
    if (old.valid()) {
      if (Status s = SetReadOnly(old.get(), old_attributes, false, shown); !s.ok()) {
        (void)SetReadOnly(made.get(), made_attributes, false, source_shown);
        return s;
      }
    }
  }
  // What the save is now, attribute cleared: a retry must find it so still.
  Result<FileStamp> expected = held.Stamp();
  // An open file cannot be replaced, so the run's own handle goes last, right before the
  // rename, and so do the attribute handles.
  (void)held.Close();
  const bool was_read_only = made.valid();
  const bool cleared_old = old.valid();
  made.Reset();
  old.Reset();

  Status s = expected.status();
  bool first = true;
  if (s.ok()) {
    s = WithRetry([&](bool& lasting) {
      // The save is no longer held: a program that wrote it while the run waited must not
      // lose what it wrote.
      if (!first) {
        Result<FileStamp> now = Stamp(target);
        if (!now.ok() || !(now.value() == expected.value())) {
          lasting = true;
          return now.ok() ? Status::Error(ErrorKind::kChanged, 0, shown) : now.status();
        }
      }
      first = false;
      if (!::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return LastError(shown);
      }
      return Status{};
    });
  }
  if (s.ok() || !was_read_only) return s;
  // Put back as it was: the save read-only (if it is still the same file), the new file
  // writable, so that the run removes it as any other.
  if (Handle h = OpenItself(from, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES); h.valid()) {
    (void)SetReadOnly(h.get(), made_attributes, false, source_shown);
  }
  if (!cleared_old) return s;
  if (Handle h = OpenItself(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES); h.valid()) {
    Result<FileStamp> now = StampOf(h.get(), shown);
    if (now.ok() && now.value().file_id == before.value().file_id) {
      (void)SetReadOnly(h.get(), old_attributes, true, shown);
    }
  }
  return s;
}

class Win32FileSystem final : public FileSystem {
 public:
  // Acting means nothing here: Windows has no changing of users for a program's rights.
  Result<std::unique_ptr<Folder>> OpenFolder(const std::string& folder, Acting) override {
    const std::string shown = folder.empty() ? std::string(".") : folder;
    const std::wstring path = ExtendedPath(folder);
    // Without leave to delete, which a rename of the folder needs; the system weighs share
    // modes only for opens that may read, write or delete, hence the right to list it. A
    // program that holds the folder with leave to delete keeps that open out, and one may
    // lack the right to list: then the folder is held as others hold it, and only its
    // resolved path keeps the run in it.
    Handle dir(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir.valid() &&
        (::GetLastError() == ERROR_SHARING_VIOLATION || ::GetLastError() == ERROR_ACCESS_DENIED)) {
      dir = Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    if (!dir.valid()) return LastError(shown);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(dir.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(dir.get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return WindowsError(shown, ERROR_DIRECTORY);
    }
    // Where the file system cannot tell the resolved path (some network and virtual
    // drives), the full path serves.
    std::wstring base = ResolvedPath(dir.get());
    if (base.empty()) base = path;
    if (base.back() != L'\\') base += L'\\';
    return std::unique_ptr<Folder>(std::make_unique<Win32Folder>(
        std::move(dir), info.dwVolumeSerialNumber, folder, std::move(base)));
  }
};

}  // namespace

FileSystem& PlatformFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

void HoldStandardStreams() {}

}  // namespace varnholt
