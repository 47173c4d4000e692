// What every part of the Windows file layer shares: errors turned into the run's terms, the
// retry around other programs' short opens, handles, files' identities and stamps, and the
// calls on an open handle. Not for use above the file layer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/file_layer.h"
#include "cleaning/status.h"

namespace varnholt::win32_layer {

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

ErrorKind KindOf(DWORD err);

// The system's own words for err, without the trailing line end and full stop.
std::string SystemText(DWORD err);

Status WindowsError(const std::string& path, DWORD err);

Status LastError(const std::string& path);

bool Transient(const Status& s);

// A create or a write that failed as s, in the folder of path (its last part left out),
// said as what it is: a full FAT volume answers both with ERROR_ACCESS_DENIED, as if the
// file were out of bounds, and only its free space tells. kNoSpace (the system's code kept)
// where the folder's volume has no byte left for the user; s as it is otherwise.
Status FullVolumeOr(Status s, const std::wstring& path);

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
std::wstring ExtendedPath(const std::string& folder);

// The path the system resolved for an open folder, links and short names taken out, or
// empty where the file system cannot tell.
std::wstring ResolvedPath(HANDLE folder);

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

Status CloseHandleOf(Handle& h, const std::string& path);

// Opens what a name stands for itself, a link not followed, a folder too. By default for
// its attributes only, which no share mode keeps out, or is kept out by.
Handle OpenItself(const std::wstring& path, DWORD access = FILE_READ_ATTRIBUTES);

Result<BY_HANDLE_FILE_INFORMATION> InfoOf(HANDLE h, const std::string& path);

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info);

// Which file it is: the volume's serial number and the file's index on that volume.
struct FileKey {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey KeyOf(const BY_HANDLE_FILE_INFORMATION& info);

bool Ordinary(const BY_HANDLE_FILE_INFORMATION& info);

// A file time (100 ns ticks since 1601) as nanoseconds since 1970, 0 for none. Unsigned
// arithmetic wraps where signed would overflow (times more than 292 years from 1970); a
// stamp is only ever compared, and a wrapped time compares as well.
std::int64_t UnixNanoseconds(LONGLONG file_time);

Result<FileStamp> StampOf(HANDLE h, const std::string& path);

// Sets the read-only attribute of the file open as h, or clears it, keeping the others.
Status SetReadOnly(HANDLE h, DWORD attributes, bool read_only, const std::string& path);

// What an open of a file for deleting, sharing everything, tells of it (probe: that open's
// handle, which this closes). It fails only where another program holds the file without
// leave to delete it, as a backup agent that reads it may: until that one lets go, nothing
// can rename over the file, nor remove any of its names. kBusy then; any other failure is
// for the calls that follow to tell.
Status NoHolderKeepsItsNames(HANDLE probe, const std::string& path);

// Removes the file open as h once the handle closes: that very file, whatever has its
// name meanwhile. h needs DELETE access.
Status DeleteOnClose(HANDLE h, const std::string& path);

}  // namespace varnholt::win32_layer
