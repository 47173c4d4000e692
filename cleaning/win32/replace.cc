#include "cleaning/win32/replace.h"

#include "cleaning/win32/base.h"

namespace varnholt::win32_layer {

Status RenameOverSave(const std::wstring& from, const std::wstring& to,
                      const std::string& from_shown, const std::string& to_shown,
                      ReadableFile& held, const std::function<Result<FileStamp>()>& stamp_at_to) {
  Result<FileStamp> before = held.Stamp();
  if (!before.ok()) return before.status();

  // Both as the names stand for themselves: the new file, and the save unless its name is
  // a link (which the rename replaces, attribute and all).
  Handle made, old;
  DWORD made_attributes = 0, old_attributes = 0;
  if (before.value().mode & FILE_ATTRIBUTE_READONLY) {
    made = OpenItself(from, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!made.valid()) return LastError(from_shown);
    Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(made.get(), from_shown);
    if (!info.ok()) return info.status();
    if (!Ordinary(info.value())) return Status::Foreign(from_shown);
    made_attributes = info.value().dwFileAttributes;
    old = OpenItself(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!old.valid()) return LastError(to_shown);
    Result<BY_HANDLE_FILE_INFORMATION> old_info = InfoOf(old.get(), to_shown);
    if (!old_info.ok()) return old_info.status();
    if (old_info.value().dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      old = Handle();
    } else {
      Result<FileStamp> at_name = StampOf(old.get(), to_shown);
      if (!at_name.ok()) return at_name.status();
      if (at_name.value().file_id != before.value().file_id) {
        return Status::Changed(to_shown);
      }
      old_attributes = old_info.value().dwFileAttributes;
    }
    if (Status s = SetReadOnly(made.get(), made_attributes, true, from_shown); !s.ok()) {
      return s;
    }
    if (old.valid()) {
      if (Status s = SetReadOnly(old.get(), old_attributes, false, to_shown); !s.ok()) {
        (void)SetReadOnly(made.get(), made_attributes, false, from_shown);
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
        Result<FileStamp> now = stamp_at_to();
        if (!now.ok() || !(now.value() == expected.value())) {
          lasting = true;
          return now.ok() ? Status::Changed(to_shown) : now.status();
        }
      }
      first = false;
      if (!::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return LastError(to_shown);
      }
      return Status{};
    });
  }
  if (s.ok() || !was_read_only) return s;
  // Put back as it was: the save read-only (if it is still the same file), the new file
  // writable, so that the run removes it as any other.
  if (Handle h = OpenItself(from, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES); h.valid()) {
    (void)SetReadOnly(h.get(), made_attributes, false, from_shown);
  }
  if (!cleared_old) return s;
  if (Handle h = OpenItself(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES); h.valid()) {
    Result<FileStamp> now = StampOf(h.get(), to_shown);
    if (now.ok() && now.value().file_id == before.value().file_id) {
      (void)SetReadOnly(h.get(), old_attributes, true, to_shown);
    }
  }
  return s;
}

}  // namespace varnholt::win32_layer
