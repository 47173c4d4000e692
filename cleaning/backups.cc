#include "cleaning/backups.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "cleaning/names.h"

namespace varnholt {

Status TidyAside(Folder& dir, const BackupFiles& files, std::uint64_t save_id, std::uint32_t keep) {
  Result<FileStamp> aside = dir.Stamp(files.aside);
  if (!aside.ok()) return aside.status().kind() == ErrorKind::kNotFound ? Status{} : aside.status();
  Result<FileStamp> backup = dir.Stamp(files.backup);
  if (backup.ok() && backup.value().file_id == save_id) {
    if (Status s = dir.Delete(files.backup); !s.ok()) return s;
    backup = Status::Error(ErrorKind::kNotFound, 0, {});
  }
  if (!backup.ok() && backup.status().kind() == ErrorKind::kNotFound) {
    return dir.Rename(files.aside, files.backup);
  }
  if (!backup.ok()) return backup.status();
  return RetireAside(dir, files, keep);
}

Status RetireAside(Folder& dir, const BackupFiles& files, std::uint32_t keep) {
  if (keep <= 1) return dir.Delete(files.aside);
  Result<std::vector<std::string>> names = dir.Names(files.base + ".");
  if (!names.ok()) return names.status();
  const std::string name =
      NextGenerationName(files.base, std::chrono::system_clock::now(), names.value());
  if (name.empty())
    return Status::Error(ErrorKind::kExists, 0, files.folder + files.base + ".*.bak");
  if (Status s = dir.Rename(files.aside, name); !s.ok()) return s;
  names.value().push_back(name);
  std::vector<std::string> older;
  for (std::string& each : names.value()) {
    if (IsGenerationOf(files.base, each)) older.push_back(std::move(each));
  }
  // Newest first: the names sort by the time in them.
  std::sort(older.begin(), older.end(), std::greater<>());
  Status first;
  for (std::size_t i = keep - 1; i < older.size(); ++i) {
    if (Status s = dir.Delete(older[i]); !s.ok() && first.ok()) first = s;
  }
  return first;
}

}  // namespace varnholt
