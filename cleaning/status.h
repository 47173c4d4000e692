// Errors as values: every file operation reports through a Status, never an exception.
#pragma once

#include <cstdint>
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
  kNotRegular,    // a folder, FIFO or device where a file was expected
  kNameTooLong,
  kShortWrite,    // fewer bytes reached the file than were given
  kChanged,       // the save changed while the run was working on it
  kNoLinks,       // the file system has no hard links here (the caller copies instead)
  kOther,
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Error(ErrorKind kind, int native_code, std::string path, std::string os_text = {}) {
    Status s;
    s.kind_ = kind;
    s.native_code_ = native_code;
    s.path_ = std::move(path);
    s.os_text_ = std::move(os_text);
    return s;
  }

  bool ok() const { return kind_ == ErrorKind::kNone; }
  ErrorKind kind() const { return kind_; }
  // errno on POSIX, GetLastError() on Windows; 0 when the failure is our own finding.
  int native_code() const { return native_code_; }
  // The path the failed operation was given (UTF-8 on Windows, raw bytes on POSIX).
  const std::string& path() const { return path_; }
  // The OS's own words for the failure, UTF-8; may be empty.
  const std::string& os_text() const { return os_text_; }

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  int native_code_ = 0;
  std::string path_;
  std::string os_text_;
};

// A value or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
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
