// Root's walk to a save, a name at a time: paths resolved as the kernel resolves them, with
// one budget of links for the whole path. (Who it becomes on the way, and what it refuses
// in folders others may write, takes other users: tests/system/hostile.py.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cleaning/posix/walk.h"
#include "cleaning/tests/test_files.h"

namespace varnholt::posix {
namespace {

using varnholt::testing::TempFolder;

struct stat StatOf(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(PathWalk, ResolvesRunsOfSlashesDotsAndLinksAsTheKernelDoes) {
  TempFolder dir;
  ASSERT_EQ(::mkdir(dir.Path("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Path("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a/b", dir.Path("to-b").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("a").c_str(), dir.Path("to-a").c_str()), 0);
  const std::string base = dir.Path("");
  const struct stat want = StatOf(base + "a/b");
  for (const std::string rest : {"a/b", "a//b", "a/./b/", "a/b/../b", "a/b/./../../a//b", "to-b",
                                 "to-a/b", "to-b/../b", "to-a//b/.", "a/b/../../to-b"}) {
    for (const std::string& path : {base + rest, "//" + base.substr(1) + rest}) {
      Result<Fd> fd = PathWalk().OpenFolder(AT_FDCWD, path);
      ASSERT_TRUE(fd.ok()) << path << ": " << fd.status().os_text();
      EXPECT_TRUE(SameFile(StatOf(fd.value().get()), want)) << path;
    }
  }
  // A file on the way is no folder; a name that is not there, not found.
  dir.Write("f", "x");
  for (const std::string rest : {"f/b", "a/c/b", "a/b/../c"}) {
    Result<Fd> fd = PathWalk().OpenFolder(AT_FDCWD, base + rest);
    EXPECT_EQ(fd.status().kind(), ErrorKind::kNotFound) << rest;
  }
  Result<Fd> file = PathWalk().LocateFile(AT_FDCWD, base + "to-a/../f");
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(SameFile(StatOf(file.value().get()), StatOf(base + "f")));
  // A folder where the file should be is told as the system tells it.
  const Status folder = PathWalk().LocateFile(AT_FDCWD, base + "a").status();
  EXPECT_EQ(folder.kind(), ErrorKind::kFolder);
  EXPECT_EQ(folder.native_code(), EISDIR);
}

// Forty links in a path are followed, the forty-first is refused, however they nest: each
// of lK -> l(K-1)/l(K-1)/l(K-1) leads back to the folder, so that a count kept per chain of
// links would look at 3^K links before it refused (days at K = 25), where the kernel's
// count stops at the 41st.
TEST(PathWalk, OneBudgetOfFortyLinksForTheWholePath) {
  TempFolder dir;
  const std::string base = dir.Path("");
  ASSERT_EQ(::symlink(".", dir.Path("c0").c_str()), 0);
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "c" + std::to_string(i), prev = "c" + std::to_string(i - 1);
    ASSERT_EQ(::symlink(prev.c_str(), dir.Path(name).c_str()), 0);
  }
  EXPECT_TRUE(PathWalk().OpenFolder(AT_FDCWD, base + "c39").ok());
  Result<Fd> over = PathWalk().OpenFolder(AT_FDCWD, base + "c40");
  EXPECT_EQ(over.status().native_code(), ELOOP);

  ASSERT_EQ(::symlink(".", dir.Path("l0").c_str()), 0);
  for (int k = 1; k <= 25; ++k) {
    const std::string prev = "l" + std::to_string(k - 1);
    const std::string target = prev + "/" + prev + "/" + prev;
    ASSERT_EQ(::symlink(target.c_str(), dir.Path("l" + std::to_string(k)).c_str()), 0);
  }
  Result<Fd> tree = PathWalk().OpenFolder(AT_FDCWD, base + "l25");
  EXPECT_EQ(tree.status().native_code(), ELOOP);
  // The links a folder's walk followed count against the file's walk after it.
  PathWalk walk;
  ASSERT_TRUE(walk.OpenFolder(AT_FDCWD, base + "c30").ok());
  dir.Write("f", "x");
  EXPECT_EQ(walk.LocateFile(AT_FDCWD, base + "c20/f").status().native_code(), ELOOP);
}

TEST(PathWalk, APathTooLongForTheKernelIsSaidToBeSo) {
  TempFolder dir;
  std::string path = dir.Path("");
  while (path.size() < PATH_MAX) path += "./";
  Result<Fd> fd = PathWalk().OpenFolder(AT_FDCWD, path);
  EXPECT_EQ(fd.status().kind(), ErrorKind::kNameTooLong);
  EXPECT_EQ(
      PathWalk().OpenFolder(AT_FDCWD, dir.Path(std::string(NAME_MAX + 1, 'n'))).status().kind(),
      ErrorKind::kNameTooLong);
}

}  // namespace
}  // namespace varnholt::posix
