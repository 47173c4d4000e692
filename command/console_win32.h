// The Windows streams of the command, over a seam that tests replace: a console gets its
// text as UTF-16 through WriteConsoleW, so that Cyrillic reads right whatever the console's
// code page; a file or a pipe gets UTF-8 bytes, its lines ending in CR LF.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "command/console.h"

namespace varnholt::cli {

// What a stream needs of one standard handle.
class ConsoleHandle {
 public:
  virtual ~ConsoleHandle() = default;
  // True when the handle is a console (GetConsoleMode succeeds on it).
  virtual bool IsConsole() = 0;
  // The console's width in columns, or 0.
  virtual int Columns() = 0;
  // WriteConsoleW of the whole text; false when it fails.
  virtual bool WriteWide(std::wstring_view text) = 0;
  // WriteFile of all the bytes; false when it fails. A pipe whose reader went away (| more,
  // quit early) takes them as written: that is no failure of the log.
  virtual bool WriteBytes(std::string_view bytes) = 0;
};

enum class StandardHandleId { kOutput, kError };
std::unique_ptr<ConsoleHandle> RealStandardHandle(StandardHandleId id);

class Win32Stream final : public Stream {
 public:
  // buffered: a file or a pipe gets its bytes in large writes (standard output) rather than
  // one at a time (standard error). A console is always written at once.
  Win32Stream(std::unique_ptr<ConsoleHandle> handle, bool buffered);
  ~Win32Stream() override { Flush(); }

  bool IsTerminal() override { return console_; }
  int Columns() override { return console_ ? handle_->Columns() : 0; }
  void Write(std::string_view utf8) override;
  void Flush() override;
  bool Failed() const override { return failed_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  const std::unique_ptr<ConsoleHandle> handle_;
  const bool buffered_;
  const bool console_;  // asked once: the log asks before each of its lines
  std::string pending_;
  bool failed_ = false;
};

}  // namespace varnholt::cli
