// The window at work: the start rule, the file dialog, a run from StartB, the error box, a
// dropped file, the log of a long run, and quitting.
#include <shlobj.h>

#include <cwchar>
#include <functional>

#include "cleaning/tests/test_files.h"
#include "cleaning/utf16_win32.h"
#include "ui/win32/tests/window_fixture.h"

namespace varnholt::win32::testing {
namespace {

using Lines = std::vector<std::string>;

TEST_F(WindowTest, StartBFollowsTheExtensionOfEveryTypedText) {
  struct Row {
    const char* text;
    bool enabled;
  };
  const Row rows[] = {
      {R"(C:\Saves\sphereworld.scp)", true},
      {R"(C:\Saves\sphereworld.sc)", false},
      {R"(C:\Saves\sphereworld.scp)", true},
      {R"(C:\Saves\sphereworld.scpx)", false},
      {R"(C:\Saves\sphereworld.SCP)", false},
      {R"(C:\My.Saves\sphereworld.scp)", false},
      {R"(C:\Мир\сохранение.scp)", true},
      {"", false},
      {" ", false},
  };
  for (const Row& row : rows) {
    Type(row.text);
    EXPECT_EQ(Enabled(ControlId::kStartB), row.enabled) << row.text;
  }
}

TEST_F(WindowTest, SettingTheSameTextAgainIsNoChange) {
  Type("a.scp");
  ASSERT_TRUE(Enabled(ControlId::kStartB));
  // Had FileNameChange run again, it would enable StartB again.
  ::EnableWindow(C(ControlId::kStartB), FALSE);
  view_->SetFileNameText("a.scp");
  Type("a.scp");  // the edit raises EN_CHANGE even so
  EXPECT_FALSE(Enabled(ControlId::kStartB));
  view_->SetFileNameText("b.scp");
  EXPECT_TRUE(Enabled(ControlId::kStartB));
  EXPECT_EQ(Text(ControlId::kFileName), "b.scp");
}

TEST_F(WindowTest, BrowseBAsksTheOpenDialogAndTakesItsChoice) {
  std::vector<std::wstring> initial;
  std::wstring answer;
  dialog_ = [&](OPENFILENAMEW* ofn) {
    initial.push_back(ofn->lpstrFile);
    EXPECT_EQ(ofn->hwndOwner, Window());
    EXPECT_STREQ(ofn->lpstrTitle, L"Select a sphereworld.scp");
    EXPECT_EQ(std::wstring(ofn->lpstrFilter, 23), std::wstring(L"sphereworld.scp\0*.scp\0\0", 23));
    EXPECT_STREQ(ofn->lpstrDefExt, L"scp");
    EXPECT_EQ(ofn->nMaxFile, 260u);
    const DWORD wanted = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
    EXPECT_EQ(ofn->Flags & wanted, wanted);
    EXPECT_EQ(ofn->Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST), 0u);
    if (answer.empty()) return FALSE;
    std::wcsncpy(ofn->lpstrFile, answer.c_str(), ofn->nMaxFile);
    return TRUE;
  };

  answer = LR"(C:\Мир\сохранение.scp)";
  Click(ControlId::kBrowseB);
  EXPECT_EQ(Text(ControlId::kFileName), R"(C:\Мир\сохранение.scp)");
  EXPECT_TRUE(Enabled(ControlId::kStartB));

  answer = LR"(C:\SAVES\SPHEREWORLD.SCP)";  // as the system may spell a chosen name
  Click(ControlId::kBrowseB);
  EXPECT_EQ(Text(ControlId::kFileName), R"(C:\SAVES\SPHEREWORLD.SCP)");
  EXPECT_FALSE(Enabled(ControlId::kStartB));

  answer.clear();  // cancelled
  Click(ControlId::kBrowseB);
  EXPECT_EQ(Text(ControlId::kFileName), R"(C:\SAVES\SPHEREWORLD.SCP)");
  EXPECT_EQ(initial, (std::vector<std::wstring>{L"", LR"(C:\Мир\сохранение.scp)",
                                                LR"(C:\SAVES\SPHEREWORLD.SCP)"}));
}

TEST_F(WindowTest, StartBRunsTheCleaningWithItsLog) {
  varnholt::testing::TempFolder dir;
  const std::string h = "[WORLDITEM I_WORLDGEM_BIT]";
  const std::string save = "[A]\nX=1\n\n" + h + "\nMORE1=1\n\n" + h + "\nSERIAL=9\n\n[B]\n";
  dir.Write("sphereworld.scp", save);
  dir.Write("sphereworld.bak", "the backup of the run before");
  Type(dir.Path("sphereworld.scp"));
  Click(ControlId::kStartB);

  EXPECT_EQ(Log(), (Lines{"Удалён старый sphereworld.bak", "Создан sphereworld.bak",
                          "Проверка... Ждите...", "Найден spawn в строка [7]: удалён.",
                          "Выполнено.", "Всего битых: 1"}));
  EXPECT_EQ(dir.Read("sphereworld.scp"), "[A]\r\nX=1\r\n\r\n" + h + "\r\nMORE1=1\r\n\r\n[B]\r\n");
  EXPECT_EQ(dir.Read("sphereworld.bak"), save);
  EXPECT_EQ(Text(ControlId::kStartB), "Начать");
  EXPECT_TRUE(Enabled(ControlId::kStartB));
  EXPECT_TRUE(Enabled(ControlId::kFileName));
  EXPECT_TRUE(Enabled(ControlId::kBrowseB));
  EXPECT_TRUE(::IsWindowEnabled(Window()));
  EXPECT_EQ(Text(ControlId::kFileName), dir.Path("sphereworld.scp"));
}

// Names that Windows-1251 cannot hold show in the log as Windows spells them, in its lines
// and in the text a copy takes.
TEST_F(WindowTest, NamesInTheLogShowAsTheyAre) {
  for (const std::string base : {"世界", "sauvé", "мир ñ"}) {
    varnholt::testing::TempFolder dir;
    dir.Write(base + ".scp", "[WORLDITEM I_WORLDGEM_BIT]\nSERIAL=9\n\n[B]\n");
    Type(dir.Path(base + ".scp"));
    Click(ControlId::kStartB);
    EXPECT_EQ(Log(), (Lines{"Удалён старый " + base + ".bak", "Создан " + base + ".bak",
                            "Проверка... Ждите...", "Найден spawn в строка [1]: удалён.",
                            "Выполнено.", "Всего битых: 1"}))
        << base;
    ::Sleep(static_cast<DWORD>(::GetDoubleClickTime()) + 50);  // the next click starts a run
  }
}

// As the program starts: the command line's first argument goes into FileName as if typed,
// the start rule decides about StartB, and nothing runs.
TEST_F(WindowTest, StartedWithAPathShowsItAndFollowsTheRule) {
  struct Row {
    const wchar_t* command_line;
    const char* file_name;
    bool enabled;
  };
  const Row rows[] = {
      {L"varnholt.exe", "", false},
      {L"\"C:\\Program Files\\Varnholt\\varnholt.exe\" \"C:\\Мир сохранений\\sphereworld.scp\"",
       R"(C:\Мир сохранений\sphereworld.scp)", true},
      {LR"(varnholt.exe C:\🌍\sphereworld.scp)", R"(C:\🌍\sphereworld.scp)", true},
      {L"varnholt.exe C:\\Saves\\world.txt", R"(C:\Saves\world.txt)", false},
      {L"varnholt.exe C:\\a.scp C:\\b.txt", R"(C:\a.scp)", true},  // the first one only
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file_name);
    MainWindow view;
    Tmain form(view);
    ASSERT_TRUE(view.Create(form));
    form.OpenArguments(CommandLineArguments(row.command_line));
    view.Show(SW_SHOWNORMAL);
    EXPECT_EQ(Text(view.Control(ControlId::kFileName)), row.file_name);
    EXPECT_EQ(::IsWindowEnabled(view.Control(ControlId::kStartB)) != FALSE, row.enabled);
    EXPECT_EQ(Text(view.Control(ControlId::kInfo)), "");
    EXPECT_FALSE(form.running());
  }
}

void PutOnClipboard(const std::wstring& text) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  const HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::wcscpy(static_cast<wchar_t*>(::GlobalLock(mem)), text.c_str());
  ::GlobalUnlock(mem);
  ::SetClipboardData(CF_UNICODETEXT, mem);
  ::CloseClipboard();
}

// An item of a popup menu, as shown.
struct MenuItem {
  std::string text;
  bool enabled;
  bool operator==(const MenuItem&) const = default;
};

void PrintTo(const MenuItem& item, std::ostream* out) {
  *out << item.text << (item.enabled ? "" : " (disabled)");
}

// Info's context menu does what the keys do: Copy takes the selection (as Ctrl+C does, and
// only when there is one), Select All takes every line (as Ctrl+A does).
TEST_F(WindowTest, LogMenuCopiesAndSelectsAsTheKeysDo) {
  std::vector<MenuItem> items;
  POINT shown_at{};
  UINT choice = 0;
  popup_ = [&](HMENU menu, POINT at, HWND owner) -> UINT {
    EXPECT_EQ(owner, Window());
    items.clear();
    shown_at = at;
    UINT chosen = 0;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      const auto at_i = static_cast<UINT>(i);
      wchar_t text[64] = {};
      ::GetMenuStringW(menu, at_i, text, 64, MF_BYPOSITION);
      const bool enabled = (::GetMenuState(menu, at_i, MF_BYPOSITION) & MF_GRAYED) == 0;
      items.push_back({Utf16ToUtf8(text), enabled});
      if (::GetMenuItemID(menu, i) == choice && enabled) chosen = choice;  // as a user can
    }
    return chosen;
  };
  const HWND info = C(ControlId::kInfo);
  auto menu = [&](UINT chosen) {
    choice = chosen;
    RECT r{};
    ::GetWindowRect(info, &r);
    ::SendMessageW(info, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(info),
                   MAKELPARAM(r.left + 10, r.top + 10));
  };
  const std::string copy = "Копировать\tCtrl+C";
  const std::string all = "Выделить всё\tCtrl+A";

  menu(0);
  EXPECT_EQ(items, (std::vector<MenuItem>{{copy, false}, {all, false}}));

  for (const char* line : {"zero", "one", "two"}) view_->AppendLog(line);
  PutOnClipboard(L"before");
  menu(MainWindow::kCopyCommand);
  EXPECT_EQ(items, (std::vector<MenuItem>{{copy, false}, {all, true}}));
  EXPECT_EQ(FromClipboard(), "before");

  ::SendMessageW(info, EM_SETSEL, 6, 9);  // "one"
  menu(MainWindow::kCopyCommand);
  EXPECT_EQ(items, (std::vector<MenuItem>{{copy, true}, {all, true}}));
  EXPECT_EQ(FromClipboard(), "one");
  PutOnClipboard(L"before");
  ::SendMessageW(info, WM_CHAR, 0x03, 0);  // Ctrl+C
  EXPECT_EQ(FromClipboard(), "one");

  menu(MainWindow::kSelectAllCommand);
  menu(MainWindow::kCopyCommand);
  EXPECT_EQ(FromClipboard(), "zero\r\none\r\ntwo");
  ::SendMessageW(info, EM_SETSEL, 0, 0);
  ::SendMessageW(info, WM_CHAR, 0x01, 0);  // Ctrl+A
  DWORD start = 1;
  DWORD end = 0;
  ::SendMessageW(info, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, static_cast<DWORD>(::GetWindowTextLengthW(info)));

  // From the keyboard (Shift+F10) the menu opens on the log itself.
  ::SendMessageW(info, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(info), MAKELPARAM(-1, -1));
  RECT r{};
  ::GetWindowRect(info, &r);
  EXPECT_TRUE(::PtInRect(&r, shown_at));
}

// What the timer saw of the message box it closed.
struct Box {
  int seen = 0;
  std::string caption, text;
  HWND owner = nullptr;
  bool icon = false;
  std::vector<int> buttons;  // ids of the visible buttons
};
Box g_box;

BOOL CALLBACK FindBox(HWND w, LPARAM found) {
  wchar_t name[16] = {};
  ::GetClassNameW(w, name, 16);
  if (std::wcscmp(name, L"#32770") != 0 || !::IsWindowVisible(w)) return TRUE;
  *reinterpret_cast<HWND*>(found) = w;
  return FALSE;
}

BOOL CALLBACK LookAtPart(HWND w, LPARAM) {
  if (!::IsWindowVisible(w)) return TRUE;
  wchar_t name[16] = {};
  ::GetClassNameW(w, name, 16);
  if (std::wcscmp(name, L"Button") == 0) g_box.buttons.push_back(::GetDlgCtrlID(w));
  if (std::wcscmp(name, L"Static") == 0 && ::SendMessageW(w, STM_GETICON, 0, 0) != 0) {
    g_box.icon = true;
  }
  return TRUE;
}

// Runs in the box's own message loop; closes it as a user pressing OK would.
void CALLBACK CloseTheBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
  if (box == nullptr) return;
  ::KillTimer(nullptr, timer);
  ++g_box.seen;
  g_box.caption = Utf16ToUtf8(WindowText(box));
  g_box.text = Utf16ToUtf8(WindowText(::GetDlgItem(box, 0xFFFF)));
  g_box.owner = ::GetWindow(box, GW_OWNER);
  ::EnumChildWindows(box, LookAtPart, 0);
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(WindowTest, MissingSaveShowsTheErrorBoxAndTouchesNothing) {
  varnholt::testing::TempFolder dir;
  view_->AppendLog(Utf8ToCp1251("Всего битых: 3"));  // what an earlier run left; the box leaves it
  Type(dir.Path("нет такого.scp"));
  g_box = {};
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, CloseTheBox);
  Click(ControlId::kStartB);
  ::KillTimer(nullptr, timer);

  EXPECT_EQ(g_box.seen, 1);
  EXPECT_EQ(g_box.caption, "Ошибка");
  EXPECT_EQ(g_box.text, "Файл не найден, или нет доступа.");
  EXPECT_EQ(g_box.owner, nullptr);
  EXPECT_FALSE(g_box.icon);
  EXPECT_EQ(g_box.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(Log(), Lines{"Всего битых: 3"});
  EXPECT_EQ(Text(ControlId::kStartB), "Начать");
  EXPECT_TRUE(Enabled(ControlId::kFileName));
  EXPECT_TRUE(Enabled(ControlId::kBrowseB));
  EXPECT_TRUE(::IsWindowEnabled(Window()));
  EXPECT_TRUE(dir.Names().empty());
}

// An HDROP as Explorer hands it over: a DROPFILES header, then wide names, then a zero.
HDROP DropOf(const std::vector<std::wstring>& names) {
  std::size_t chars = 1;
  for (const std::wstring& n : names) chars += n.size() + 1;
  const HGLOBAL mem = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(mem));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(drop + 1);
  for (const std::wstring& n : names) out = std::wcscpy(out, n.c_str()) + n.size() + 1;
  ::GlobalUnlock(mem);
  return static_cast<HDROP>(mem);
}

TEST_F(WindowTest, DroppedFileSetsFileName) {
  ::SendMessageW(Window(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(DropOf({LR"(C:\Мир\sphereworld.scp)", L"C:\\b.txt"})), 0);
  EXPECT_EQ(Text(ControlId::kFileName), R"(C:\Мир\sphereworld.scp)");
  EXPECT_TRUE(Enabled(ControlId::kStartB));

  form_->Lock();  // as during a run
  ::SendMessageW(Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({L"C:\\x.txt"})), 0);
  form_->Unlock();
  EXPECT_EQ(Text(ControlId::kFileName), R"(C:\Мир\sphereworld.scp)");
}

// A path too long for FileName shows its end, the save's own name, however it came in.
TEST_F(WindowTest, ALongPathShowsItsEnd) {
  std::wstring path = L"C:\\";
  for (int i = 0; i < 6; ++i) path += L"Очень длинная папка сохранений\\";
  dialog_ = [&](OPENFILENAMEW* ofn) {
    std::wcsncpy(ofn->lpstrFile, (path + L"выбран.scp").c_str(), ofn->nMaxFile);
    return TRUE;
  };
  struct Row {
    const char* how;
    std::wstring name;
    std::function<void()> put;
  };
  const Row rows[] = {
      {"the command line", path + L"аргумент.scp",
       [&] { form_->OpenArguments({Utf16ToUtf8(path + L"аргумент.scp")}); }},
      {"BrowseB", path + L"выбран.scp", [&] { Click(ControlId::kBrowseB); }},
      {"a drop", path + L"брошен.scp",
       [&] {
         ::SendMessageW(Window(), WM_DROPFILES,
                        reinterpret_cast<WPARAM>(DropOf({path + L"брошен.scp"})), 0);
       }},
  };
  const HWND field = C(ControlId::kFileName);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    ASSERT_LT(row.name.size(), std::size_t{260});
    view_->SetFileNameText("");
    row.put();
    ASSERT_EQ(WindowText(field), row.name);
    // A single-line edit answers with its first character in sight.
    EXPECT_GT(::SendMessageW(field, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    const LRESULT last = ::SendMessageW(field, EM_POSFROMCHAR, row.name.size() - 1, 0);
    RECT r{};
    ::GetClientRect(field, &r);
    EXPECT_GE(static_cast<short>(LOWORD(last)), 0);
    EXPECT_LT(static_cast<short>(LOWORD(last)), r.right);
  }
}

TEST_F(WindowTest, LogShowsDuringARunAndIsWholeWhenItEnds) {
  view_->SetBusy(true);
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_WAIT));
  view_->AppendLog(Utf8ToCp1251("Удалён старый sphereworld.bak"));
  ::Sleep(static_cast<DWORD>(MainView::kLogRepaintMs) + 50);
  view_->AppendLog(Utf8ToCp1251("Создан sphereworld.bak"));
  // A while after the last repaint, the next line brings the log up to date.
  EXPECT_EQ(Log(), (Lines{"Удалён старый sphereworld.bak", "Создан sphereworld.bak"}));
  view_->ClearLog();

  Lines expected;
  for (int i = 1; i <= 4000; ++i) {
    expected.push_back("Найден spawn в строка [" + std::to_string(i * 1000) + "]: удалён.");
    view_->AppendLog(Utf8ToCp1251(expected.back()));
  }
  view_->SetBusy(false);
  EXPECT_NE(::GetCursor(), ::LoadCursorW(nullptr, IDC_WAIT));
  const Lines log = Log();
  ASSERT_EQ(log.size(), expected.size());  // over 100000 characters, none cut
  EXPECT_EQ(log, expected);
  view_->ClearLog();
  EXPECT_EQ(Text(ControlId::kInfo), "");
}

// The share of a control's pixels, as it paints itself into a bitmap, that are not its
// background: some for a box with text in sight, none for a blank one.
double InkOf(HWND control) {
  RECT r{};
  ::GetClientRect(control, &r);
  const HDC screen = ::GetDC(control);
  const HDC dc = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(dc, bitmap);
  ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  ::GdiFlush();
  const COLORREF back = ::GetSysColor(COLOR_WINDOW);
  const DWORD back_bits =
      (DWORD{GetRValue(back)} << 16) | (DWORD{GetGValue(back)} << 8) | DWORD{GetBValue(back)};
  const auto* pixels = static_cast<const DWORD*>(bits);
  const std::size_t n = static_cast<std::size_t>(r.right) * static_cast<std::size_t>(r.bottom);
  std::size_t ink = 0;
  for (std::size_t i = 0; i < n; ++i) ink += (pixels[i] & 0xFFFFFF) != back_bits;
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(control, screen);
  return n == 0 ? 0 : static_cast<double>(ink) / static_cast<double>(n);
}

// A run that drops hundreds of thousands of sections: when it ends, the log holds every
// line, shows its last ones with the scroll bar at its end, and copies whole; WM_GETTEXT
// gives its first lines, as many as LogView::kMostText characters hold.
TEST_F(WindowTest, AVeryLongLogEndsInSightAndCopiesWhole) {
  constexpr int kLines = 400000;
  const HWND info = C(ControlId::kInfo);
  view_->SetBusy(true);
  std::string last;
  for (int i = 1; i <= kLines; ++i) {
    last = "Найден spawn в строка [" + std::to_string(i * 5) + "]: удалён.";
    view_->AppendLog(Utf8ToCp1251(last));
  }
  view_->SetBusy(false);
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);

  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(::GetScrollInfo(info, SB_VERT, &si));
  EXPECT_GT(si.nMax, kLines / 2);  // in lines, or in pixels
  EXPECT_GE(si.nPos + static_cast<int>(si.nPage), si.nMax) << si.nPos << "+" << si.nPage;
  const auto first = static_cast<int>(::SendMessageW(info, EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GT(first, kLines - 20);
  EXPECT_GT(InkOf(info), 0.01);

  PutOnClipboard(L"before");
  ::SendMessageW(info, WM_CHAR, 0x01, 0);  // Ctrl+A
  ::SendMessageW(info, WM_CHAR, 0x03, 0);  // Ctrl+C
  const std::string copied = FromClipboard();
  const Lines log = LinesOf(copied);
  ASSERT_EQ(log.size(), std::size_t{kLines});
  EXPECT_EQ(log.front(), "Найден spawn в строка [5]: удалён.");
  EXPECT_EQ(log.back(), last);

  const std::wstring text = WindowText(info);
  const std::wstring whole = Utf8ToUtf16(copied);
  ASSERT_GT(whole.size(), LogView::kMostText);
  EXPECT_EQ(text.size(), static_cast<std::size_t>(::GetWindowTextLengthW(info)));
  EXPECT_LE(text.size(), LogView::kMostText);
  EXPECT_GT(text.size() + last.size() + 2, LogView::kMostText);  // every line that fits
  EXPECT_EQ(whole.compare(0, text.size(), text), 0);
  EXPECT_EQ(whole.compare(text.size(), 2, L"\r\n"), 0) << "cut inside a line";
}

// A line wider than the log wraps at its spaces, as an edit would wrap it: at the end of
// the log fewer lines than rows are in sight.
TEST_F(WindowTest, ALineWiderThanTheLogWraps) {
  std::string line;
  for (int i = 0; i < 12; ++i) line += "sphereworld ";
  constexpr int kLines = 20;
  for (int i = 0; i < kLines; ++i) view_->AppendLog(line);
  const HWND info = C(ControlId::kInfo);
  RECT client{};
  ::GetClientRect(info, &client);
  const int rows = client.bottom / RowHeightOf(info);
  ASSERT_GT(rows, 2);
  const auto first = static_cast<int>(::SendMessageW(info, EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GT(first, kLines - rows) << rows << " rows";
  EXPECT_LT(first, kLines);
  EXPECT_EQ(Log(), Lines(kLines, line));
}

// Busy, the window stays enabled: StartB ("Стоп") and the close box must reach it, while
// its loop drops every other input (the long run's test shows both).
TEST_F(WindowTest, BusyWindowStaysEnabledAndQuitBCloses) {
  const HWND window = Window();
  view_->SetBusy(true);
  EXPECT_TRUE(::IsWindowEnabled(window));
  view_->SetBusy(false);
  EXPECT_TRUE(::IsWindowEnabled(window));
  Click(ControlId::kQuitB);
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(view_->hwnd(), nullptr);
}

}  // namespace
}  // namespace varnholt::win32::testing
