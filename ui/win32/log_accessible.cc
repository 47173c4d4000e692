/*
 * Answers the COM calls of screen readers about the log window from two sources. Name, role, state
 * and value are worked out here, the state on top of what the system's standard object says and
 * the value through a callback; position, parent, focus and the like are passed on to that object.
 * Create hands its caller one reference, and the caller runs Detach before releasing it. Detach
 * clears the standard object, the callback and the window handle together, so a null standard_
 * marks a window that is gone.
 */
#include "ui/win32/log_accessible.h"

#include <utility>

#include "ui/win32/encoding_win32.h"

// IAccessible's id is __uuidof(IAccessible) throughout: mingw-w64's libuuid and liboleacc
// both define IID_IAccessible, and a program that names it fails to link.
namespace varnholt::win32 {
namespace {

// The name a label gives the box after it: its text, without the '&' that marks its
// access key, unless the label shows its '&'s as they stand.
std::wstring LabelName(HWND label) {
  std::wstring text = WindowText(label);
  if ((::GetWindowLongPtrW(label, GWL_STYLE) & SS_NOPREFIX) != 0) return text;
  std::wstring name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The '&' is skipped and the character after it taken as it stands: "&Log" gives "Log", "A &&
    // B" gives "A & B". A lone '&' at the very end has nothing to mark and stays.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;  // "&&" stands for one '&'
    name += text[i];
  }
  return name;
}

// Passing the length makes even an empty text a real, non-null BSTR, so null can only mean that
// memory ran out. The receiver of the BSTR frees it, as COM has it for out parameters.
HRESULT Answer(const std::wstring& text, BSTR* out) {
  *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

LogAccessible* LogAccessible::Create(HWND log, std::function<std::wstring()> in_sight) {
  // Readers in other processes reach the object through COM, which the window's thread
  // then serves as a single-threaded apartment for the program's life: the matching
  // CoUninitialize never comes. A thread that chose otherwise keeps its choice.
  thread_local const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The variable exists only so that its initialiser runs once on each thread that comes here; its
  // result is deliberately not acted on.
  static_cast<void>(com);
  void* standard = nullptr;
  if (FAILED(::CreateStdAccessibleObject(log, OBJID_CLIENT, __uuidof(IAccessible), &standard))) {
    return nullptr;
  }
  // The new object takes over the reference that came with the standard object and gives it back
  // in Detach or the destructor, whichever comes first.
  return new LogAccessible(log, static_cast<IAccessible*>(standard), std::move(in_sight));
}

LogAccessible::LogAccessible(HWND log, IAccessible* standard,
                             std::function<std::wstring()> in_sight)
    : log_(log), standard_(standard), in_sight_(std::move(in_sight)) {}

LogAccessible::~LogAccessible() {
  if (standard_ != nullptr) standard_->Release();
}

void LogAccessible::Detach() {
  // A second call finds nothing left to do. The caller's own reference is not dropped here: it
  // keeps the object alive through the disconnect below and still has to be released afterwards.
  if (standard_ == nullptr) return;
  standard_->Release();
  standard_ = nullptr;
  in_sight_ = nullptr;
  log_ = nullptr;
  // Drops the references that readers elsewhere hold through their proxies.
  ::CoDisconnectObject(static_cast<IAccessible*>(this), 0);
}

HRESULT LogAccessible::Check(const VARIANT& child) const {
  // This test comes first because a detached object has neither a window nor a callback:
  // get_accValue would otherwise call an empty std::function, which throws.
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return E_INVALIDARG;
  return S_OK;
}

HRESULT LogAccessible::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both bases derive from IUnknown, so the object has two such pointers. COM compares identity by
  // the IUnknown pointer, so that query must give the same one each time, here the one through
  // IAccessible.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
    *out = static_cast<IAccessible*>(this);
  } else if (iid == IID_IOleWindow) {
    *out = static_cast<IOleWindow*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG LogAccessible::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

ULONG LogAccessible::Release() {
  // The count is kept in a local because refs_ is gone once the object has deleted itself. The
  // interlocked calls keep it right if references are taken and dropped on different threads.
  const LONG left = ::InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT LogAccessible::GetTypeInfoCount(UINT* count) {
  // Zero tells an IDispatch caller that there is no type information, in line with the E_NOTIMPL
  // of the methods below.
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT LogAccessible::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT LogAccessible::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT LogAccessible::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              UINT*) {
  return E_NOTIMPL;
}

HRESULT LogAccessible::get_accName(VARIANT child, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  // The label created just before the log, as for any box (see MainWindow::OnCreate); the
  // log's own text is no name.
  const HWND label = ::GetWindow(log_, GW_HWNDPREV);
  // A static control answers WM_GETDLGCODE with DLGC_STATIC, so another kind of control before the
  // log is not taken for its label. S_FALSE with a null name means that the log has none, which is
  // no failure.
  if (label == nullptr || (::SendMessageW(label, WM_GETDLGCODE, 0, 0) & DLGC_STATIC) == 0) {
    return S_FALSE;
  }
  return Answer(LabelName(label), name);
}

HRESULT LogAccessible::get_accValue(VARIANT child, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  // Check has passed, so the callback is still set. It runs inside the reader's call and measures
  // the text anew, so the value follows scrolling without being stored.
  return Answer(in_sight_(), value);
}

HRESULT LogAccessible::get_accRole(VARIANT child, VARIANT* role) {
  if (role == nullptr) return E_POINTER;
  ::VariantInit(role);
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  role->vt = VT_I4;
  role->lVal = ROLE_SYSTEM_TEXT;
  return S_OK;
}

HRESULT LogAccessible::get_accState(VARIANT child, VARIANT* state) {
  if (state == nullptr) return E_POINTER;
  ::VariantInit(state);
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  // The window's (focusable, focused, invisible, unavailable), and read-only.
  if (const HRESULT got = standard_->get_accState(child, state); FAILED(got)) return got;
  // The flag below can only be added to an integer. An answer of another type is freed and
  // replaced by an empty state, which then becomes read-only alone.
  if (state->vt != VT_I4) {
    ::VariantClear(state);
    state->vt = VT_I4;
    state->lVal = 0;
  }
  // Added with OR so that the window's own flags stay: focusable (0x100000) becomes 0x100040.
  state->lVal |= STATE_SYSTEM_READONLY;
  return S_OK;
}

// The setters refuse without looking at their arguments, as a reader may not change the log.
HRESULT LogAccessible::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }
HRESULT LogAccessible::put_accValue(VARIANT, BSTR) { return E_NOTIMPL; }

// From here to accDoDefaultAction each call goes to the standard object with its arguments
// unchanged, so that object judges the child id, not Check. The test before each call is needed
// because a reader may still hold this object after Detach has set the pointer to null.
HRESULT LogAccessible::get_accParent(IDispatch** parent) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accParent(parent);
}
HRESULT LogAccessible::get_accChildCount(LONG* count) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accChildCount(count);
}
HRESULT LogAccessible::get_accChild(VARIANT child, IDispatch** out) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accChild(child, out);
}
HRESULT LogAccessible::get_accDescription(VARIANT child, BSTR* description) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accDescription(child, description);
}
HRESULT LogAccessible::get_accHelp(VARIANT child, BSTR* help) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accHelp(child, help);
}
HRESULT LogAccessible::get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accHelpTopic(file, child, topic);
}
HRESULT LogAccessible::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accKeyboardShortcut(child, shortcut);
}
HRESULT LogAccessible::get_accFocus(VARIANT* focus) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accFocus(focus);
}
HRESULT LogAccessible::get_accSelection(VARIANT* selection) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accSelection(selection);
}
HRESULT LogAccessible::get_accDefaultAction(VARIANT child, BSTR* action) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->get_accDefaultAction(child, action);
}
HRESULT LogAccessible::accSelect(long flags, VARIANT child) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->accSelect(flags, child);
}
HRESULT LogAccessible::accLocation(long* left, long* top, long* width, long* height,
                                   VARIANT child) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->accLocation(left, top, width, height, child);
}
HRESULT LogAccessible::accNavigate(long direction, VARIANT start, VARIANT* end) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->accNavigate(direction, start, end);
}
HRESULT LogAccessible::accHitTest(long x, long y, VARIANT* child) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->accHitTest(x, y, child);
}
HRESULT LogAccessible::accDoDefaultAction(VARIANT child) {
  if (standard_ == nullptr) return CO_E_OBJNOTCONNECTED;
  return standard_->accDoDefaultAction(child);
}

// Looks at log_ itself instead of standard_; Detach clears both, so a late caller gets a null
// handle along with the error.
HRESULT LogAccessible::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = log_;
  return log_ != nullptr ? S_OK : CO_E_OBJNOTCONNECTED;
}
HRESULT LogAccessible::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

}  // namespace varnholt::win32
