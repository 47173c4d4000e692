// Errors as values: every file operation reports through a Status, never an exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace varnholt {

// What went wrong, in terms the run can word for the log whatever the OS.
enum class ErrorKind : std::uint8_t {
  kNone,
  kNotFound,      // the file (or a folder on its path) does not exist
  kAccessDenied,  // permissions, or a read-only file
  kNoSpace,       // disk or quota full
  kIo,            // the device failed
  kExists,        // the target exists and must not be replaced
  kBusy,          // another program holds the file
  kReadOnlyFs,    // the file system is mounted read-only
  kNotRegular,    // a FIFO, socket or device where a file was expected
  kFolder,        // a folder where a file was expected
  kNameTooLong,
  kShortWrite,        // fewer bytes reached the file than were given
  kChanged,           // the save changed while the run was working on it
  kChangedAtReplace,  // as kChanged, found only once the save was replaced (and no undo)
  kTaken,             // another run holds the save
  kForeign,           // a name in the save's folder is a link or a file that is not the run's own
  kOpenToOthers,      // root was to work in a folder that others may write (the path names it)
  kTooLarge,          // a spawn section holds more than the run may hold of it at once
  kNoMemory,          // an allocation failed
  kOther,
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Error(ErrorKind kind, int native_code, std::string path, std::string os_text = {}) {
    Status s;
    s.detail_ = std::make_shared<const Detail>(
        Detail{kind, native_code, std::move(path), std::move(os_text)});
    return s;
  }

  // The failures the program finds itself, with no code of the OS's: the path they are of.
  static Status Changed(std::string path) { return Finding(ErrorKind::kChanged, std::move(path)); }
  static Status ChangedAtReplace(std::string path) {
    return Finding(ErrorKind::kChangedAtReplace, std::move(path));
  }
  static Status Taken(std::string path) { return Finding(ErrorKind::kTaken, std::move(path)); }
  static Status Foreign(std::string path) { return Finding(ErrorKind::kForeign, std::move(path)); }
  static Status OpenToOthers(std::string path) {
    return Finding(ErrorKind::kOpenToOthers, std::move(path));
  }
  static Status NotRegular(std::string path) {
    return Finding(ErrorKind::kNotRegular, std::move(path));
  }
  static Status ShortWrite(std::string path) {
    return Finding(ErrorKind::kShortWrite, std::move(path));
  }
  static Status NoMemory(std::string path) {
    return Finding(ErrorKind::kNoMemory, std::move(path));
  }
  static Status Other(std::string path) { return Finding(ErrorKind::kOther, std::move(path)); }

  bool ok() const { return detail_ == nullptr; }
  ErrorKind kind() const { return ok() ? ErrorKind::kNone : detail_->kind; }
  // errno on POSIX, GetLastError() on Windows; 0 when the failure is our own finding.
  int native_code() const { return ok() ? 0 : detail_->native_code; }
  // The path the failed operation was given (UTF-8 on Windows, raw bytes on POSIX).
  const std::string& path() const { return ok() ? Empty() : detail_->path; }
  // The OS's own words for the failure, UTF-8; may be empty.
  const std::string& os_text() const { return ok() ? Empty() : detail_->os_text; }

 private:
  struct Detail {
    ErrorKind kind;
    int native_code;
    std::string path;
    std::string os_text;
  };
  static Status Finding(ErrorKind kind, std::string path) {
    return Error(kind, 0, std::move(path));
  }
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  // Success is a null pointer, so passing an OK status around costs next to nothing: the
  // line reader returns one per line.
  std::shared_ptr<const Detail> detail_;
};

// A value or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}        // NOLINT: implicit by design
  Result(Status error) : status_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() { return value_; }
  const T& value() const { return value_; }

 private:
  Status status_;
  T value_{};
};

}  // namespace varnholt
