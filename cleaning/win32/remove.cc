#include "cleaning/win32/remove.h"

#include <atomic>
#include <cstdio>

#include "cleaning/names.h"
#include "cleaning/win32/base.h"
#include "cleaning/win32/ntdll.h"

namespace varnholt::win32_layer {

std::string GoneName(const std::string& name) {
  static std::atomic<unsigned> count{0};
  return GoneFileName(name, ::GetCurrentProcessId(), count.fetch_add(1));
}

Status RemoveName(HANDLE dir, const std::wstring& path, const std::string& name,
                  const std::string& shown, bool& lasting) {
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
  const Status moved = RenameWithin(h.get(), dir, GoneName(name), shown);
  Status s = moved.ok() || !others ? DeleteOnClose(h.get(), shown) : moved;
  if (!s.ok() && moved.ok()) (void)RenameWithin(h.get(), dir, name, shown);
  // The attribute is checked when the deletion is asked for, not when it happens: the
  // other names get it back.
  if (read_only && (others || !s.ok())) (void)SetReadOnly(h.get(), attributes, true, shown);
  if (!s.ok()) return s;
  return CloseHandleOf(h, shown);
}

}  // namespace varnholt::win32_layer
