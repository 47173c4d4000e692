// The command's platform on Windows: console or redirected streams, Ctrl+C, and a look at
// a name.
#include "command/console_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "cleaning/utf16_win32.h"
#include "command/exit_status.h"

namespace varnholt::cli {
namespace {

// Writes all of text in calls of at most max units each; false once a call fails or
// writes nothing.
template <typename Char, typename Call>
bool WriteAll(std::basic_string_view<Char> text, std::size_t max, Call call) {
  while (!text.empty()) {
    DWORD wrote = 0;
    if (!call(text.data(), static_cast<DWORD>(std::min(text.size(), max)), &wrote) || wrote == 0) {
      return false;
    }
    text.remove_prefix(wrote);
  }
  return true;
}

class RealHandle final : public ConsoleHandle {
 public:
  explicit RealHandle(HANDLE h) : h_(h) {}

  bool IsConsole() override {
    DWORD mode = 0;
    return h_ != nullptr && h_ != INVALID_HANDLE_VALUE && GetConsoleMode(h_, &mode) != 0;
  }
  int Columns() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(h_, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  bool WriteWide(std::wstring_view text) override {
    return WriteAll(text, 1 << 14, [this](const wchar_t* p, DWORD n, DWORD* wrote) {
      return WriteConsoleW(h_, p, n, wrote, nullptr) != 0;
    });
  }
  bool WriteBytes(std::string_view bytes) override {
    // The error is taken right after the call that failed: anything called later may set
    // its own, and a call that wrote nothing without failing leaves an old one behind.
    DWORD error = 0;
    if (WriteAll(bytes, 1 << 20, [&](const char* p, DWORD n, DWORD* wrote) {
          if (WriteFile(h_, p, n, wrote, nullptr)) return true;
          error = GetLastError();
          return false;
        })) {
      return true;
    }
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
  }

 private:
  const HANDLE h_;
};

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI OnConsoleCtrl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The first asks the run to stop at its next block; a second one ends the program at
  // once (the default handler), which leaves the save as safe as any kill does.
  return stop_requested.exchange(true) ? FALSE : TRUE;
}

}  // namespace

std::unique_ptr<ConsoleHandle> RealStandardHandle(StandardHandleId id) {
  HANDLE h = GetStdHandle(id == StandardHandleId::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // A window program (varnholt.exe --help) has none unless its caller redirected them: it
  // writes to the console of the command prompt that started it, if there is one.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    (void)AttachConsole(ATTACH_PARENT_PROCESS);
    h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  }
  return std::make_unique<RealHandle>(h);
}

Win32Stream::Win32Stream(std::unique_ptr<ConsoleHandle> handle, bool buffered)
    : handle_(std::move(handle)), buffered_(buffered), console_(handle_->IsConsole()) {}

void Win32Stream::Write(std::string_view utf8) {
  if (console_) {
    if (!handle_->WriteWide(Utf8ToUtf16(utf8))) failed_ = true;
    return;
  }
  // A file or a pipe gets Windows' line ends, as Notepad, type and findstr expect them.
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t lf = std::min(utf8.find('\n', at), utf8.size());
    pending_.append(utf8, at, lf - at);
    if (lf < utf8.size()) pending_ += "\r\n";
    at = lf + 1;
  }
  if (!buffered_ || pending_.size() >= kBufferSize) Flush();
}

void Win32Stream::Flush() {
  if (pending_.empty()) return;
  if (!handle_->WriteBytes(pending_)) failed_ = true;
  pending_.clear();
}

Stream& StandardOutput() {
  static Win32Stream out(RealStandardHandle(StandardHandleId::kOutput), true);
  return out;
}

Stream& StandardError() {
  static Win32Stream err(RealStandardHandle(StandardHandleId::kError), false);
  return err;
}

void InstallStopHandlers() { (void)SetConsoleCtrlHandler(OnConsoleCtrl, TRUE); }

bool StopWasRequested() { return stop_requested.load(); }

int StoppedExitStatus() { return kExitInterrupted; }

// Ctrl+C and Ctrl+Break are the user's own.
std::string_view StopSignalName() { return {}; }

// Windows calls the console's handler on a thread of its own: no thread of ours is in its way.
std::thread StartHelperThread(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return {};  // none to be had: the caller goes on without
  }
}

bool NothingAt(const std::string& path) {
  // A name too long for the classic API is not found by it whether it is there or not; the
  // run refuses it.
  const std::wstring wide = Utf8ToUtf16(path);
  if (wide.size() >= MAX_PATH) return false;
  // The attributes of a link itself, not of what it leads to.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string FileIdentity(const std::string& path) {
  // Attributes only, sharing everything: the look is in no one's way.
  const HANDLE h = CreateFileW(Utf8ToUtf16(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!got) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                        info.nFileIndexLow);
}

// A run on Windows acts as whoever started it: nothing to keep apart.
int RunApart(const std::function<int()>& work, std::string*) { return work(); }

}  // namespace varnholt::cli
