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
#include "cleaning/win32/folder.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/names.h"
#include "cleaning/utf16_win32.h"
#include "cleaning/win32/base.h"
#include "cleaning/win32/carry.h"
#include "cleaning/win32/files.h"
#include "cleaning/win32/lock.h"
#include "cleaning/win32/ntdll.h"
#include "cleaning/win32/remove.h"
#include "cleaning/win32/replace.h"

namespace varnholt {
namespace {

using namespace win32_layer;  // the layer's own parts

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
    // A save that the replace could not take is refused before anything changes. What the
    // name stands for itself is asked, a link too, since the replace renames over that.
    if (Status s = NoHolderKeepsItsNames(
            ::CreateFileW(At(name).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
            shown);
        !s.ok()) {
      return s;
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
      return Status::NotRegular(shown);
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
                                                  ReadableFile* like) override {
    const std::string shown = Shown(name);
    if (Status s = CheckName(name); !s.ok()) return s;
    std::uint32_t attributes = 0;
    if (like != nullptr) {
      Result<FileStamp> stamp = like->Stamp();
      if (!stamp.ok()) return stamp.status();
      attributes = stamp.value().mode;
    }
    Result<Handle> h = CreateExclusive(At(name), shown, CreationAttributes(attributes));
    if (!h.ok()) return h.status();
    Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(h.value().get(), shown);
    if (!info.ok()) {
      (void)DeleteOnClose(h.value().get(), shown);
      return info.status();
    }
    std::vector<NotCarried> lost;
    if (const auto* file = dynamic_cast<const Win32ReadableFile*>(like); file != nullptr) {
      lost = CarryOver(file->handle(), h.value().get(), shown);
    }
    std::erase_if(made_, [&](const auto& m) { return m.first == name; });
    made_.emplace_back(name, KeyOf(info.value()));
    return std::unique_ptr<WritableFile>(
        std::make_unique<Win32WritableFile>(std::move(h.value()), shown, std::move(lost)));
  }

  Status Delete(const std::string& name) override {
    const std::string shown = Shown(name);
    if (Status s = CheckName(name); !s.ok()) return s;
    const std::wstring path = At(name);
    return WithRetry(
        [&](bool& lasting) { return RemoveName(dir_.get(), path, name, shown, lasting); });
  }

  Status MakeBackup(ReadableFile& source, const std::string& source_name,
                    const std::string& backup) override {
    const std::string source_shown = Shown(source_name), shown = Shown(backup);
    if (Status s = CheckName(source_name); !s.ok()) return s;
    if (Status s = CheckName(backup); !s.ok()) return s;
    auto* file = dynamic_cast<Win32ReadableFile*>(&source);
    if (file == nullptr) return Status::Other(source_shown);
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
    if (!(at_name.value().key == key)) return Status::Changed(source_shown);
    const std::wstring name = Utf8ToUtf16(backup);
    return WithRetry([&](bool& lasting) {
      // A second name that another program's hold kept from being removed again would stay
      // the save's after a failed replace: one that came since the save was opened is asked
      // for now, through the open file. Only where the volume says it makes links: the
      // others have no second names to be kept, and a second open can cost the run's own
      // handle its bytes there (HeldFiles in win32/files.h).
      if (Status s =
              VolumeLinks(file->handle())
                  ? NoHolderKeepsItsNames(
                        ::ReOpenFile(file->handle(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, 0),
                        source_shown)
                  : Status{};
          !s.ok()) {
        return s;
      }
      DWORD err = LinkOpenFile(file->handle(), dir_.get(), name);
      if (err == ERROR_ACCESS_DENIED && VolumeLinks(file->handle())) {
        // The system may want leave to write the file's attributes for a second name, which
        // the run's own handle lacks; a handle with it, on the same file, serves.
        Handle writer = OpenItself(At(source_name), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
        if (writer.valid()) {
          Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(writer.get(), source_shown);
          if (!info.ok()) return info.status();
          if (!(KeyOf(info.value()) == key)) {
            return Status::Changed(source_shown);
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
    if (Result<std::optional<Seen>> held = HeldAt(name); held.ok() && held.value()) {
      return StampOf(held_->Find(held.value()->key), shown);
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
      return Status::Foreign(shown);
    }
    // Opening one that a power loss left behind is as good as making it. The link itself
    // is opened, never what it points to: closing the handle removes what it opened.
    Handle h(::CreateFileW(
        path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_SHARING_VIOLATION) {
        return Status::Taken(Shown(save_name));
      }
      return WindowsError(shown, err);
    }
    // Put there since the look: only that name goes with the handle.
    if (!UsableLockFile(h.get())) return Status::Foreign(shown);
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
    Result<std::optional<Seen>> held = HeldAt(name);
    if (held.ok() && held.value()) return *held.value();
    if (!held.ok() && held.status().kind() == ErrorKind::kNotFound) return held.status();
    Handle h = OpenItself(At(name));
    if (!h.valid()) return LastError(shown);
    Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(h.get(), shown);
    if (!info.ok()) return info.status();
    return Seen{info.value().dwFileAttributes, KeyOf(info.value())};
  }

  // What the folder's listing shows at name when it is a file that a reader holds, which
  // must not be opened again (HeldFiles in win32/files.h); nothing for any other file, which
  // is looked at by opening it, so that the file system numbers it itself (a listing's
  // numbers need not be the open file's everywhere: FAT has none of its own). kNotFound
  // where the listing has no such name; any other failure where it cannot be had.
  Result<std::optional<Seen>> HeldAt(const std::string& name) {
    Result<ListedEntry> listed = ListEntry(dir_.get(), Utf8ToUtf16(name), Shown(name));
    if (!listed.ok()) return listed.status();
    const FileKey key{volume_, listed.value().index};
    if (listed.value().index == 0 || held_->Find(key) == nullptr) return std::optional<Seen>();
    return std::optional<Seen>(Seen{listed.value().attributes, key});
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
    return Status::Changed(shown);
  }

  Status ReplaceHeld(const std::string& source, const std::string& target, ReadableFile& held) {
    if (Status s = CheckName(source); !s.ok()) return s;
    if (Status s = CheckName(target); !s.ok()) return s;
    // Only our own copy goes in the save's place, whatever someone put at its name since.
    if (Status s = CheckMade(source); !s.ok()) return s;
    return RenameOverSave(At(source), At(target), Shown(source), Shown(target), held,
                          [&] { return Stamp(target); });
  }

  // Fails with kChanged unless name stands for the ordinary file CreateNew made there.
  Status CheckMade(const std::string& name) {
    const std::string shown = Shown(name);
    Handle h = OpenItself(At(name));
    if (!h.valid()) return LastError(shown);
    Result<BY_HANDLE_FILE_INFORMATION> info = InfoOf(h.get(), shown);
    if (!info.ok()) return info.status();
    for (const auto& [made_name, key] : made_) {
      if (made_name == name && Ordinary(info.value()) && KeyOf(info.value()) == key) return {};
    }
    return Status::Changed(shown);
  }

  Handle dir_;
  DWORD volume_;  // the serial number of the folder's volume
  // The files CreateNew made, by name: only such a file is ever put in a save's place.
  std::vector<std::pair<std::string, FileKey>> made_;
  std::shared_ptr<HeldFiles> held_ = std::make_shared<HeldFiles>();
  std::string folder_;  // as the run gave it, for the paths in failures
  std::wstring base_;   // resolved, extended, ending in a separator
};

}  // namespace

std::unique_ptr<Folder> win32_layer::MakeFolder(Handle dir, DWORD volume, std::string folder,
                                                std::wstring base) {
  return std::make_unique<Win32Folder>(std::move(dir), volume, std::move(folder), std::move(base));
}

}  // namespace varnholt
