// The file system of a Windows program: its folders (see win32/folder.h).
#include <windows.h>

#include <memory>
#include <string>

#include "cleaning/file_layer.h"
#include "cleaning/win32/base.h"
#include "cleaning/win32/folder.h"

namespace varnholt {
namespace {

using namespace win32_layer;  // the layer's own parts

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
    return MakeFolder(std::move(dir), info.dwVolumeSerialNumber, folder, std::move(base));
  }
};

}  // namespace

FileSystem& PlatformFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

void HoldStandardStreams() {}

}  // namespace varnholt
