#include "cleaning/win32/carry.h"

#include <aclapi.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "cleaning/utf16_win32.h"
#include "cleaning/win32/base.h"
#include "cleaning/win32/files.h"
#include "cleaning/win32/ntdll.h"

namespace varnholt::win32_layer {
namespace {

// How a file system that keeps no such thing (FAT: no security, no streams) answers a
// question about it: there is nothing to carry then.
bool NoSuchThing(DWORD err) {
  return err == ERROR_INVALID_PARAMETER || err == ERROR_INVALID_FUNCTION ||
         err == ERROR_NOT_SUPPORTED;
}

// Whether two ACLs (either may be none) hold the same entries in the same order.
bool SameAcl(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  ACL_SIZE_INFORMATION a_size{}, b_size{};
  if (!::GetAclInformation(a, &a_size, sizeof a_size, AclSizeInformation) ||
      !::GetAclInformation(b, &b_size, sizeof b_size, AclSizeInformation) ||
      a_size.AceCount != b_size.AceCount) {
    return false;
  }
  for (DWORD i = 0; i < a_size.AceCount; ++i) {
    void* a_ace = nullptr;
    void* b_ace = nullptr;
    if (!::GetAce(a, i, &a_ace) || !::GetAce(b, i, &b_ace)) return false;
    const WORD bytes = static_cast<const ACE_HEADER*>(a_ace)->AceSize;
    if (bytes != static_cast<const ACE_HEADER*>(b_ace)->AceSize ||
        std::memcmp(a_ace, b_ace, bytes) != 0) {
      return false;
    }
  }
  return true;
}

// A security descriptor the system allocated, freed with it.
struct LocalDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~LocalDescriptor() {
    if (sd != nullptr) ::LocalFree(sd);
  }
};

// Opens the new file open as to again, to change its permissions: the writer's handle may
// read them, not change them. It asks no data access, so no share mode stands in its way.
Handle SecurityHandle(HANDLE to, bool owner) {
  const DWORD access = READ_CONTROL | WRITE_DAC | (owner ? WRITE_OWNER : 0);
  return Handle(::ReOpenFile(to, access, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
}

// The DACL as the save has it, and its owner where the new file's differs: the user who
// makes a file owns it, and giving it to another takes the restore privilege. The DACL is
// set as the save's is protected or not: an unprotected one takes the folder's inheritable
// entries again, which are the save's own, since both files are in one folder. Nothing is
// set that the new file has already: that is the rule in a folder that gives every file the
// same permissions, and a file system that keeps none of its own (FAT) shows both files
// alike and refuses any change.
Status CarrySecurity(HANDLE from, HANDLE to, const std::string& shown) {
  PSID owner = nullptr, new_owner = nullptr;
  PACL dacl = nullptr, new_dacl = nullptr;
  LocalDescriptor old_sd, new_sd;
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD err =
      ::GetSecurityInfo(from, SE_FILE_OBJECT, kWhat, &owner, nullptr, &dacl, nullptr, &old_sd.sd);
  if (NoSuchThing(err)) return {};
  if (err == ERROR_SUCCESS) {
    err = ::GetSecurityInfo(to, SE_FILE_OBJECT, kWhat, &new_owner, nullptr, &new_dacl, nullptr,
                            &new_sd.sd);
  }
  if (err != ERROR_SUCCESS) return WindowsError(shown, err);
  SECURITY_DESCRIPTOR_CONTROL control = 0, new_control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(old_sd.sd, &control, &revision)) control = 0;
  if (!::GetSecurityDescriptorControl(new_sd.sd, &new_control, &revision)) new_control = 0;
  const bool protect = (control & SE_DACL_PROTECTED) != 0;
  const bool set_dacl =
      !SameAcl(dacl, new_dacl) || protect != ((new_control & SE_DACL_PROTECTED) != 0);
  const bool set_owner =
      owner != nullptr && (new_owner == nullptr || !::EqualSid(owner, new_owner));
  if (!set_dacl && !set_owner) return {};
  Handle security = SecurityHandle(to, set_owner);
  if (!security.valid()) return LastError(shown);
  if (set_dacl) {
    const SECURITY_INFORMATION how =
        DACL_SECURITY_INFORMATION |
        (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    err = ::SetSecurityInfo(security.get(), SE_FILE_OBJECT, how, nullptr, nullptr, dacl, nullptr);
    if (err != ERROR_SUCCESS) return WindowsError(shown, err);
  }
  if (set_owner) {
    err = ::SetSecurityInfo(security.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                            nullptr, nullptr, nullptr);
    if (err != ERROR_SUCCESS) return WindowsError(shown, err);
  }
  return {};
}

// The names of the file's streams as the system lists them (":name:$DATA"), the unnamed
// one left out. A file system without streams (FAT) answers as for an unknown question:
// no streams then.
Result<std::vector<std::wstring>> StreamsOf(HANDLE h, const std::string& shown) {
  struct StreamInformation {
    ULONG next;         // bytes to the next entry, 0 for the last
    ULONG name_length;  // in bytes
    LARGE_INTEGER size, allocation_size;
    WCHAR name[1];
  };
  using QueryInformation = LONG(WINAPI*)(HANDLE, NtIoStatus*, void*, ULONG, int);
  constexpr int kFileStreamInformation = 22;
  static const auto query = NtCall<QueryInformation>("NtQueryInformationFile");
  std::vector<std::wstring> names;
  if (query == nullptr) return names;
  for (ULONG room = 16 * 1024; room <= 4 * 1024 * 1024; room *= 4) {
    std::unique_ptr<ULONGLONG[]> buf(new ULONGLONG[room / sizeof(ULONGLONG)]());
    NtIoStatus io{};
    const DWORD err = ErrorOfStatus(query(h, &io, buf.get(), room, kFileStreamInformation));
    if (err == ERROR_MORE_DATA || err == ERROR_INSUFFICIENT_BUFFER) continue;
    if (NoSuchThing(err)) return names;
    if (err != 0) return WindowsError(shown, err);
    if (io.information == 0) return names;
    const char* at = reinterpret_cast<const char*>(buf.get());
    for (;;) {
      const auto* entry = reinterpret_cast<const StreamInformation*>(at);
      std::wstring name(entry->name, entry->name_length / sizeof(wchar_t));
      if (name != L"::$DATA") names.push_back(std::move(name));
      if (entry->next == 0) break;
      at += entry->next;
    }
    return names;
  }
  return WindowsError(shown, ERROR_INSUFFICIENT_BUFFER);
}

// Copies the stream `name` of the file at from_path to the new file at to_path; a stream
// that could not be copied whole is taken away again.
Status CopyStream(const std::wstring& from_path, const std::wstring& to_path,
                  const std::wstring& name, const std::string& shown) {
  Handle in(::CreateFileW((from_path + name).c_str(), GENERIC_READ, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return LastError(shown);
  const std::wstring out_path = to_path + name;
  Handle out(::CreateFileW(out_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return LastError(shown);
  Status s = CopyContents(in.get(), shown, out.get(), shown);
  if (s.ok()) s = CloseHandleOf(out, shown);
  if (!s.ok()) {
    out.Reset();
    (void)::DeleteFileW(out_path.c_str());
  }
  return s;
}

// The stream's own name, as a user gave it: ":name:$DATA" is "name".
std::string StreamName(std::wstring name) {
  constexpr std::wstring_view kType = L":$DATA";
  if (name.size() >= kType.size() && name.ends_with(kType)) name.resize(name.size() - kType.size());
  if (!name.empty() && name.front() == L':') name.erase(0, 1);
  return Utf16ToUtf8(name);
}

void CarryStreams(HANDLE from, HANDLE to, const std::string& shown, std::vector<NotCarried>& lost) {
  Result<std::vector<std::wstring>> names = StreamsOf(from, shown);
  if (!names.ok()) {
    lost.push_back({Carried::kStream, {}, names.status()});
    return;
  }
  if (names.value().empty()) return;
  // Streams open by path only: both files by the paths the system resolved for them.
  const std::wstring from_path = ResolvedPath(from), to_path = ResolvedPath(to);
  for (const std::wstring& name : names.value()) {
    Status s = from_path.empty() || to_path.empty() ? WindowsError(shown, ERROR_NOT_SUPPORTED)
                                                    : CopyStream(from_path, to_path, name, shown);
    if (!s.ok()) lost.push_back({Carried::kStream, StreamName(name), std::move(s)});
  }
}

}  // namespace

std::vector<NotCarried> CarryOver(HANDLE from, HANDLE to, const std::string& shown) {
  std::vector<NotCarried> lost;
  if (Status s = CarrySecurity(from, to, shown); !s.ok()) {
    lost.push_back({Carried::kSecurity, {}, std::move(s)});
  }
  CarryStreams(from, to, shown, lost);
  return lost;
}

}  // namespace varnholt::win32_layer
