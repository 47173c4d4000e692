// Info as a screen reader reads it: the object AccessibleObjectFromWindow gives for it (the
// way MSAA readers, and UI Automation's bridge to MSAA, find it), its name, role, state and
// value, what follows the keys, and what is left of it once the window has gone.
#include <oleacc.h>

#include <string>
#include <vector>

#include "ui/win32/tests/window_fixture.h"

namespace varnholt::win32::testing {
namespace {

VARIANT Self() {
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  return self;
}

// A string a reader was given, as UTF-8; "(none)" when it got none.
std::string Taken(BSTR text) {
  if (text == nullptr) return "(none)";
  std::string utf8 = Utf16ToUtf8(std::wstring_view(text, ::SysStringLen(text)));
  ::SysFreeString(text);
  return utf8;
}

std::string Joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += (i > from ? "\r\n" : "") + lines[i];
  return text;
}

// The windows whose client object announced a change of value, as a reader's hook hears it.
std::vector<HWND> g_changed;
void CALLBACK HearValueChange(HWINEVENTHOOK, DWORD, HWND w, LONG object, LONG child, DWORD, DWORD) {
  if (object == OBJID_CLIENT && child == CHILDID_SELF) g_changed.push_back(w);
}

class ReaderTest : public WindowTest {
 protected:
  void SetUp() override {
    // The reader's thread, as a screen reader's has it.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    WindowTest::SetUp();
  }
  void TearDown() override {
    if (reader_ != nullptr) reader_->Release();
    WindowTest::TearDown();
    ::CoUninitialize();
  }

  // The log's object, as a screen reader asks for it.
  IAccessible* Reader() {
    if (reader_ == nullptr) {
      void* object = nullptr;
      const HRESULT got = ::AccessibleObjectFromWindow(C(ControlId::kInfo), OBJID_CLIENT,
                                                       __uuidof(IAccessible), &object);
      EXPECT_EQ(got, S_OK);
      reader_ = static_cast<IAccessible*>(object);
    }
    return reader_;
  }
  std::string Name() {
    BSTR name = nullptr;
    Reader()->get_accName(Self(), &name);
    return Taken(name);
  }
  std::string Value() {
    BSTR value = nullptr;
    EXPECT_EQ(Reader()->get_accValue(Self(), &value), S_OK);
    return Taken(value);
  }
  long State() {
    VARIANT state{};
    EXPECT_EQ(Reader()->get_accState(Self(), &state), S_OK);
    return state.vt == VT_I4 ? state.lVal : -1;
  }
  void Key(WPARAM key) { ::SendMessageW(C(ControlId::kInfo), WM_KEYDOWN, key, 0); }
  std::size_t FirstInSight() {
    return static_cast<std::size_t>(
        ::SendMessageW(C(ControlId::kInfo), EM_GETFIRSTVISIBLELINE, 0, 0));
  }
  // The rows the log shows, the last one even if only in part.
  std::size_t RowsInSight() {
    RECT client{};
    ::GetClientRect(C(ControlId::kInfo), &client);
    const int row = RowHeightOf(C(ControlId::kInfo));
    return static_cast<std::size_t>((client.bottom + row - 1) / row);
  }

  IAccessible* reader_ = nullptr;
};

TEST_F(ReaderTest, ReadsTheLogAsAReadOnlyTextNamedByItsLabel) {
  EXPECT_EQ(Name(), "Статус поиска:");
  VARIANT role{};
  ASSERT_EQ(Reader()->get_accRole(Self(), &role), S_OK);
  EXPECT_EQ(role.vt, VT_I4);
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
  HWND window = nullptr;
  EXPECT_EQ(::WindowFromAccessibleObject(Reader(), &window), S_OK);
  EXPECT_EQ(window, C(ControlId::kInfo));

  const long state = State();
  EXPECT_TRUE(state & STATE_SYSTEM_READONLY) << std::hex << state;
  EXPECT_TRUE(state & STATE_SYSTEM_FOCUSABLE) << std::hex << state;
  EXPECT_FALSE(state & STATE_SYSTEM_FOCUSED) << std::hex << state;
  ::SetFocus(C(ControlId::kInfo));
  EXPECT_TRUE(State() & STATE_SYSTEM_FOCUSED);

  EXPECT_EQ(Value(), "");
  for (const char* line : {"zero", "one", "two"}) view_->AppendLog(line);
  EXPECT_EQ(Value(), "zero\r\none\r\ntwo");
  EXPECT_EQ(Name(), "Статус поиска:");  // the log's lines are no name
  view_->ClearLog();
  EXPECT_EQ(Value(), "");
}

// The value is what is in sight: the last lines when a run ends, and as the keys scroll,
// the lines they bring into sight, each change announced to the reader.
TEST_F(ReaderTest, TheValueIsWhatIsInSightAndFollowsTheKeys) {
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.push_back("Найден spawn в строка [" + std::to_string(i) + "]: удалён.");
    view_->AppendLog(Utf8ToCp1251(lines.back()));
  }
  const std::size_t rows = RowsInSight();
  ASSERT_GT(rows, 2u);
  ASSERT_LT(rows, lines.size() / 2);
  EXPECT_EQ(Value(), Joined(lines, FirstInSight(), lines.size()));
  EXPECT_GT(FirstInSight(), lines.size() - rows - 1);

  const HWINEVENTHOOK hook =
      ::SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr,
                        HearValueChange, ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  auto announced = [&] {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    const bool any = !g_changed.empty() && g_changed.back() == C(ControlId::kInfo);
    g_changed.clear();
    return any;
  };
  announced();

  Key(VK_HOME);
  ASSERT_EQ(FirstInSight(), 0u);
  EXPECT_EQ(Value(), Joined(lines, 0, rows));
  EXPECT_TRUE(announced());
  Key(VK_NEXT);
  const std::size_t first = FirstInSight();
  ASSERT_GT(first, 0u);
  EXPECT_EQ(Value(), Joined(lines, first, first + rows));
  EXPECT_TRUE(announced());
  Key(VK_DOWN);
  EXPECT_EQ(Value(), Joined(lines, first + 1, first + 1 + rows));
  EXPECT_TRUE(announced());
  Key(VK_END);
  EXPECT_EQ(Value(), Joined(lines, FirstInSight(), lines.size()));
  EXPECT_TRUE(announced());
  ::UnhookWinEvent(hook);
}

// A line of a megabyte gives a reader what its rows in sight show, not the megabyte.
TEST_F(ReaderTest, AHugeLineIsReadAsFarAsItIsInSight) {
  std::string line;
  while (line.size() < (std::size_t{1} << 20)) line += "sphereworld ";
  view_->AppendLog(line);
  const std::string value = Value();
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(line.compare(0, value.size(), value), 0);
  RECT client{};
  ::GetClientRect(C(ControlId::kInfo), &client);
  // No row holds more characters than it has pixels.
  EXPECT_LE(value.size(), RowsInSight() * static_cast<std::size_t>(client.right + 1));
}

// A reader may hold the object after the window has gone: it is told so, and nothing breaks.
TEST_F(ReaderTest, AReaderThatOutlivesTheWindowIsToldItHasGone) {
  view_->AppendLog("zero");
  ASSERT_EQ(Value(), "zero");
  view_.reset();
  BSTR text = nullptr;
  EXPECT_EQ(Reader()->get_accValue(Self(), &text), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Reader()->get_accName(Self(), &text), CO_E_OBJNOTCONNECTED);
  VARIANT role{};
  EXPECT_EQ(Reader()->get_accRole(Self(), &role), CO_E_OBJNOTCONNECTED);
  IDispatch* parent = nullptr;
  EXPECT_EQ(Reader()->get_accParent(&parent), CO_E_OBJNOTCONNECTED);
}

}  // namespace
}  // namespace varnholt::win32::testing
