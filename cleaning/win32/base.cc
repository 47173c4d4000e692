#include "cleaning/win32/base.h"

#include <algorithm>
#include <string_view>

#include "cleaning/utf16_win32.h"

namespace varnholt::win32_layer {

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
  // A full volume stays full while the run waits.
  if (s.kind() == ErrorKind::kNoSpace) return false;
  const auto err = static_cast<DWORD>(s.native_code());
  return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
         err == ERROR_LOCK_VIOLATION;
}

Status FullVolumeOr(Status s, const std::wstring& path) {
  if (static_cast<DWORD>(s.native_code()) != ERROR_ACCESS_DENIED) return s;
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos) return s;
  ULARGE_INTEGER for_user{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(path.substr(0, cut + 1).c_str(), &for_user, &total, &free) ||
      for_user.QuadPart != 0) {
    return s;
  }
  return Status::Error(ErrorKind::kNoSpace, s.native_code(), s.path(), s.os_text());
}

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

Status CloseHandleOf(Handle& h, const std::string& path) {
  if (!::CloseHandle(h.Release())) return LastError(path);
  return {};
}

Handle OpenItself(const std::wstring& path, DWORD access) {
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

FileKey KeyOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool Ordinary(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & kNotOrdinary) == 0;
}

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
  stamp.links = info.value().nNumberOfLinks;
  return stamp;
}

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

Status NoHolderKeepsItsNames(HANDLE probe, const std::string& path) {
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return {};
  }
  const DWORD err = ::GetLastError();
  return err == ERROR_SHARING_VIOLATION ? WindowsError(path, err) : Status{};
}

Status DeleteOnClose(HANDLE h, const std::string& path) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) {
    return LastError(path);
  }
  return {};
}

}  // namespace varnholt::win32_layer
