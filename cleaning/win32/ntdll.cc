#include "cleaning/win32/ntdll.h"

#include <cstring>

#include "cleaning/utf16_win32.h"
#include "cleaning/win32/base.h"

namespace varnholt::win32_layer {

DWORD ErrorOfStatus(LONG status) {
  if (status >= 0) return 0;
  using ToError = ULONG(WINAPI*)(LONG);
  static const auto to_error = NtCall<ToError>("RtlNtStatusToDosError");
  return to_error != nullptr ? to_error(status) : ERROR_GEN_FAILURE;
}

namespace {

// Gives the file open as h the name `name` in the folder open as dir, through the handle:
// a second name (link) or its only one (rename). Never replaces anything.
DWORD NameOpenFile(HANDLE h, HANDLE dir, const std::wstring& name, int information_class) {
  // FILE_LINK_INFORMATION and FILE_RENAME_INFORMATION, which share one layout.
  struct NameInformation {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;  // in bytes
    WCHAR file_name[1];
  };
  using SetInformation = LONG(WINAPI*)(HANDLE, NtIoStatus*, void*, ULONG, int);
  static const auto set = NtCall<SetInformation>("NtSetInformationFile");
  if (set == nullptr) return ERROR_NOT_SUPPORTED;
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(NameInformation, file_name) + bytes;
  std::unique_ptr<char[]> buf(new char[size + sizeof(wchar_t)]());
  auto* info = reinterpret_cast<NameInformation*>(buf.get());
  info->replace_if_exists = FALSE;
  info->root_directory = dir;
  info->file_name_length = static_cast<ULONG>(bytes);
  std::memcpy(info->file_name, name.data(), bytes);
  NtIoStatus io{};
  return ErrorOfStatus(set(h, &io, info, static_cast<ULONG>(size), information_class));
}

}  // namespace

DWORD LinkOpenFile(HANDLE h, HANDLE dir, const std::wstring& name) {
  constexpr int kFileLinkInformation = 11;
  return NameOpenFile(h, dir, name, kFileLinkInformation);
}

Status RenameWithin(HANDLE h, HANDLE dir, const std::string& name, const std::string& shown) {
  constexpr int kFileRenameInformation = 10;
  const DWORD err = NameOpenFile(h, dir, Utf8ToUtf16(name), kFileRenameInformation);
  return err == 0 ? Status{} : WindowsError(shown, err);
}

bool VolumeLinks(HANDLE h) {
  DWORD flags = 0;
  return ::GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
}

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

}  // namespace varnholt::win32_layer
