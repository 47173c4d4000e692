// Both programs as the built .exe files: the version information that Explorer shows in
// Properties > Details, and the manifest the loader reads, read back through the system's
// own calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace varnholt::cli {
namespace {

struct Program {
  const char* path;  // from the tests' own folder, as CMake gives it
  const wchar_t* name;
};

const Program kPrograms[] = {
    {VARNHOLT_CLEAN_EXE, L"varnholt-clean"},
#ifdef VARNHOLT_WINDOW_EXE
    {VARNHOLT_WINDOW_EXE, L"varnholt"},
#endif
};

std::wstring PathOf(const Program& program) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(self).parent_path() / program.path).wstring();
}

// The file's version information block, empty where it has none.
std::vector<char> VersionInfo(const std::wstring& exe) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  std::vector<char> info(size);
  if (size == 0 || !::GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) info.clear();
  return info;
}

// A string of the block's first translation, as Explorer picks it; empty where missing.
std::wstring StringValue(std::vector<char>& info, const std::wstring& key) {
  struct Translation {
    WORD language, code_page;
  };
  void* data = nullptr;
  UINT size = 0;
  if (!::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &data, &size) ||
      size < sizeof(Translation)) {
    return {};
  }
  const auto* t = static_cast<const Translation*>(data);
  wchar_t block[64];
  swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", t->language, t->code_page);
  if (!::VerQueryValueW(info.data(), (block + key).c_str(), &data, &size) || size == 0) return {};
  return static_cast<const wchar_t*>(data);
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Dotted(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

TEST(ProgramResources, VersionInformationOfEachProgram) {
  const std::string version = VARNHOLT_FILE_VERSION;
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.path);
    std::vector<char> info = VersionInfo(PathOf(program));
    ASSERT_FALSE(info.empty()) << "no version information";

    void* data = nullptr;
    UINT size = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &data, &size));
    ASSERT_GE(size, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(data);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), version);
    EXPECT_EQ(Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), version);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const std::wstring name = program.name;
    EXPECT_EQ(StringValue(info, L"FileVersion"), Widen(VARNHOLT_VERSION));
    EXPECT_EQ(StringValue(info, L"ProductVersion"), Widen(VARNHOLT_VERSION));
    EXPECT_EQ(StringValue(info, L"ProductName"), L"Varnholt");
    EXPECT_EQ(StringValue(info, L"InternalName"), name);
    EXPECT_EQ(StringValue(info, L"OriginalFilename"), name + L".exe");
    EXPECT_NE(StringValue(info, L"FileDescription"), L"");
    EXPECT_NE(StringValue(info, L"LegalCopyright").find(L"The Varnholt developers"),
              std::wstring::npos);
  }
}

// The manifest as the loader finds it (RT_MANIFEST, id 1): run as the user who starts it,
// paths beyond MAX_PATH allowed, no code page of its own, and Windows 10 the only system.
TEST(ProgramResources, ManifestOfEachProgram) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.path);
    const HMODULE module =
        ::LoadLibraryExW(PathOf(program).c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot read the program, error " << ::GetLastError();
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    std::string manifest;
    if (found != nullptr) {
      const HGLOBAL loaded = ::LoadResource(module, found);
      const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
      if (bytes != nullptr) manifest.assign(bytes, ::SizeofResource(module, found));
    }
    ::FreeLibrary(module);
    ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
    for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\"", "<longPathAware",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""}) {
      EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
    // Windows 10 alone (and what comes after it), as the programs need Windows 10 1607.
    std::size_t listed = 0;
    for (std::size_t at = 0; (at = manifest.find("<supportedOS", at)) != std::string::npos; ++at) {
      ++listed;
    }
    EXPECT_EQ(listed, 1u);
  }
}

}  // namespace
}  // namespace varnholt::cli
