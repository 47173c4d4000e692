// The few calls the layer takes from ntdll, for what the Win32 API does only by name: a
// second name made through an open handle, and a folder's entry read from its listing. Not
// for use above the file layer.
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

// Calls of ntdll, which every Windows process has loaded: looked up there, so that the
// program imports nothing more.
template <typename Fn>
Fn NtCall(const char* name) {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

struct NtIoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};

// The system's error code for a call's status, 0 for success.
DWORD ErrorOfStatus(LONG status);

// A second name `name` in the folder open as dir for the file open as h, made through the
// handle, so that the file is not opened again by its name (see HeldFiles in win32/files.h).
// Returns the system's error code, 0 once the name is made.
DWORD LinkOpenFile(HANDLE h, HANDLE dir, const std::wstring& name);

// Renames the file open as h to name in the folder open as dir, never over another. The
// folder is given by its handle: a bare name without one is taken by the system as a path
// relative to the process's current folder, which may be anywhere, on any drive.
Status RenameWithin(HANDLE h, HANDLE dir, const std::string& name, const std::string& shown);

// Whether the volume of the file open as h says it makes second names. Wine says not on
// any volume, and links where the system below it does.
bool VolumeLinks(HANDLE h);

// A folder's entry as the folder lists it: no handle of the file is opened.
struct ListedEntry {
  DWORD attributes = 0;
  std::uint64_t index = 0;  // the file's index on its volume
  std::wstring name;        // the long name, whatever form of it was asked for
  bool by_alias = false;    // found by its short name, not its long one
};

// The entry `name` of the folder open as dir (with leave to list it). kNotFound where there
// is none; any other failure says the listing cannot be had this way.
Result<ListedEntry> ListEntry(HANDLE dir, const std::wstring& name, const std::string& shown);

}  // namespace varnholt::win32_layer
