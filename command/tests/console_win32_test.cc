#include "command/console_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

namespace varnholt::cli {
namespace {

// A standard handle that records what reaches it, as a console or as a file.
class FakeHandle final : public ConsoleHandle {
 public:
  struct Record {
    std::wstring wide;
    std::string bytes;
    int byte_writes = 0;
  };
  FakeHandle(bool console, Record& record) : console_(console), record_(record) {}

  bool IsConsole() override { return console_; }
  int Columns() override { return 80; }
  bool WriteWide(std::wstring_view text) override {
    record_.wide += text;
    return true;
  }
  bool WriteBytes(std::string_view bytes) override {
    record_.bytes += bytes;
    ++record_.byte_writes;
    return true;
  }

 private:
  const bool console_;
  Record& record_;
};

constexpr const char* kLine = "Найден spawn в строка [7].\n";        // UTF-8, as the log is
constexpr const char* kFileLine = "Найден spawn в строка [7].\r\n";  // as a file gets it

TEST(Win32Stream, WritesAConsoleAsUtf16AndAFileAsUtf8WithCrLf) {
  FakeHandle::Record console, file;
  {
    Win32Stream s(std::make_unique<FakeHandle>(true, console), true);
    EXPECT_TRUE(s.IsTerminal());
    s.Write(kLine);
    EXPECT_EQ(console.wide, L"Найден spawn в строка [7].\n");  // at once, unbuffered
  }
  EXPECT_EQ(console.bytes, "");
  {
    Win32Stream s(std::make_unique<FakeHandle>(false, file), true);
    EXPECT_FALSE(s.IsTerminal());
    EXPECT_EQ(s.Columns(), 0);
    for (int i = 0; i < 1000; ++i) s.Write(kLine);
    s.Flush();
  }
  EXPECT_EQ(file.wide, L"");
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += kFileLine;
  EXPECT_EQ(file.bytes, expected);
  EXPECT_LE(file.byte_writes, 2);  // 36 KB of log in large writes, not a call a line
}

TEST(Win32Stream, StandardErrorReachesAFileAtOnce) {
  FakeHandle::Record file;
  Win32Stream s(std::make_unique<FakeHandle>(false, file), false);
  s.Write("Ошибка");
  EXPECT_EQ(file.bytes, "Ошибка");
  // Every LF, wherever it falls in a write, becomes CR LF; a lone CR (the progress line's
  // return) stays as it is.
  s.Write("\n\na\nb\r c\n");
  EXPECT_EQ(file.bytes, "Ошибка\r\n\r\na\r\nb\r c\r\n");
}

// The real handle's side of the choice: a file is no console, and gets UTF-8 bytes.
TEST(Win32Stream, ARealFileHandleIsNoConsole) {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"vhc", 0, name), 0u);
  const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, h));
  {
    Win32Stream s(RealStandardHandle(StandardHandleId::kOutput), true);
    EXPECT_FALSE(s.IsTerminal());
    s.Write(kLine);
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  char buf[256] = {};
  DWORD got = 0;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  CloseHandle(h);
  DeleteFileW(name);
  EXPECT_EQ(std::string(buf, got), kFileLine);
}

// The real handle tells a reader that went away from a failed write by the error of the
// call that failed: the first is no failure of the log, the second is.
TEST(Win32Stream, AGoneReaderIsNoFailureButARefusedWriteIs) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"vhc", 0, name), 0u);
  const HANDLE read_only = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  for (const auto& [h, failed] : {std::pair{write_end, false}, std::pair{read_only, true}}) {
    SCOPED_TRACE(failed ? "refused" : "gone");
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, h));
    Win32Stream s(RealStandardHandle(StandardHandleId::kOutput), true);
    s.Write(kLine);
    s.Flush();
    EXPECT_EQ(s.Failed(), failed);
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(write_end);
  CloseHandle(read_only);
  DeleteFileW(name);
}

}  // namespace
}  // namespace varnholt::cli
