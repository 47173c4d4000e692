#include "ui/win32/taskbar.h"

namespace varnholt::win32 {
namespace {

// Lives as long as the program; the list is never released, as COM may be gone by the
// time static objects are destroyed.
class ShellTaskbar final : public TaskbarProgress {
 public:
  void SetState(HWND window, TBPFLAG state) override {
    if (ITaskbarList3* list = List()) list->SetProgressState(window, state);
  }
  void SetValue(HWND window, ULONGLONG done, ULONGLONG total) override {
    if (ITaskbarList3* list = List()) list->SetProgressValue(window, done, total);
  }

 private:
  ITaskbarList3* List() {
    if (tried_) return list_;
    tried_ = true;
    // The window's thread is a single-threaded apartment; it stays one for the program's
    // life, so the matching CoUninitialize never comes.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) return nullptr;
    void* list = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskbarList3, &list))) {
      list_ = static_cast<ITaskbarList3*>(list);
      if (FAILED(list_->HrInit())) {
        list_->Release();
        list_ = nullptr;
      }
    }
    return list_;
  }

  bool tried_ = false;
  ITaskbarList3* list_ = nullptr;
};

}  // namespace

TaskbarProgress& SystemTaskbar() {
  static ShellTaskbar taskbar;
  return taskbar;
}

}  // namespace varnholt::win32
