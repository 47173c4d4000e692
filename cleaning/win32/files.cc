#include "cleaning/win32/files.h"

#include <algorithm>

#include "cleaning/win32/base.h"
#include "cleaning/win32/carry.h"

namespace varnholt::win32_layer {

Status WriteAll(HANDLE h, const std::string& path, const char* data, std::size_t n) {
  while (n > 0) {
    DWORD done = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30));
    if (!::WriteFile(h, data, want, &done, nullptr)) {
      const Status s = LastError(path);
      return FullVolumeOr(s, ResolvedPath(h));
    }
    if (done == 0) return Status::ShortWrite(path);
    data += done;
    n -= done;
  }
  return {};
}

DWORD CreationAttributes(DWORD like) {
  const DWORD kept = like & kUserAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

Result<Handle> CreateExclusive(const std::wstring& path, const std::string& shown, DWORD attributes,
                               DWORD extra) {
  Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE | extra, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) {
    const Status s = LastError(shown);
    // Also the answer for a folder at the name, whatever the space.
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return s;
    return FullVolumeOr(s, path);
  }
  return h;
}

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

Status CopyOpenFile(const Win32ReadableFile& source, const BY_HANDLE_FILE_INFORMATION& info,
                    const std::wstring& path, const std::string& shown) {
  Result<Handle> out =
      CreateExclusive(path, shown, CreationAttributes(info.dwFileAttributes), DELETE);
  if (!out.ok()) return out.status();
  const HANDLE h = out.value().get();
  (void)CarryOver(source.handle(), h, shown);
  Status s = CopyContents(source.handle(), source.path(), h, shown);
  if (s.ok()) (void)::SetFileTime(h, nullptr, nullptr, &info.ftLastWriteTime);
  if (s.ok() && !::FlushFileBuffers(h)) s = LastError(shown);
  if (!s.ok()) {
    (void)DeleteOnClose(h, shown);
    return s;
  }
  return CloseHandleOf(out.value(), shown);
}

}  // namespace varnholt::win32_layer
