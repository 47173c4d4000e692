// Real files in a fresh folder of their own, for tests that go through the platform's
// file layer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "cleaning/file_layer.h"

namespace varnholt::testing {

class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named for the test, and made unique: two processes may run the same test at once (the
    // whole suite beside its tests one by one, two builds on one machine).
    std::string name = std::string("varnholt-") + info->test_suite_name() + "-" + info->name() +
                       "-" + std::to_string(std::random_device{}());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The engine's form of the path of name inside the folder.
  std::string Path(const std::string& name) const {
    return EngineName(dir_) + kFolderSeparator + name;
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / FsName(name), std::ios::binary) << bytes;
  }
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(dir_ / FsName(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.push_back(EngineName(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const std::filesystem::path& dir() const { return dir_; }
  // The folder as the platform's file layer opens it for a run.
  std::unique_ptr<Folder> Opened() const {
    Result<std::unique_ptr<Folder>> folder =
        PlatformFileSystem().OpenFolder(EngineName(dir_) + kFolderSeparator);
    EXPECT_TRUE(folder.ok()) << folder.status().os_text();
    return std::move(folder.value());
  }

 private:
  // Names are UTF-8 in the engine; on Windows a narrow std::filesystem string would be
  // read in the ANSI code page instead. On POSIX both are the bytes as they are.
  static std::filesystem::path FsName(const std::string& name) {
    return std::u8string(name.begin(), name.end());
  }
  static std::string EngineName(const std::filesystem::path& p) {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  }

  std::filesystem::path dir_;
};

}  // namespace varnholt::testing
