// The save as others know it, beside its bytes: a check that saw the save change says so
// rather than count; on real files, the save's other names are said before anything
// changes, and the cleaned copy carries the save's ACL and extended attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cleaning/run.h"
#include "cleaning/testing/memory_file_system.h"
#include "cleaning/testing/recording_window.h"
#include "cleaning/tests/test_files.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace varnholt {
namespace {

using testing::Op;
using testing::RecordingWindow;
using testing::TempFolder;
using Lines = std::vector<std::string>;

const std::string H = "[WORLDITEM I_WORLDGEM_BIT]";

// A check counts what it read: a save that a program truncated or wrote while it read would
// give a count of neither version, so it fails as a clean does.
TEST(CarriedRun, ACheckOfASaveChangedWhileItReadGivesNoCount) {
  testing::MemoryFileSystem fs;
  fs.Put("w.scp", H + "\n\n" + H + "\n\n");
  bool written = false;
  fs.hook = [&](Op op, const std::string&) {
    if (op == Op::kRead && !written) {
      written = true;
      fs.Put("w.scp", "[written by the server]\n");
    }
    return Status{};
  };
  RecordingWindow window;
  const RunResult result = CleaningRun("w.scp", fs, window, {.check_only = true});
  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  ASSERT_FALSE(window.log.empty());
  EXPECT_EQ(window.log.end()[-2],
            "Ошибка: не удалось проверить w.scp: файл изменён другой программой во время "
            "проверки.");
  for (const std::string& line : window.log) EXPECT_EQ(line.find("Всего битых"), line.npos);
}

#if !defined(_WIN32)

// A save with a second name (a game folder linked into an admin's tree): both a check and
// a clean say so first; the clean replaces the name it was given, and the other name keeps
// the original, as the line says.
TEST(CarriedRun, ASaveWithOtherNamesIsSaidBeforeAnythingChanges) {
  TempFolder dir;
  const std::string save = H + "\n\n[A]\n";
  dir.Write("sphereworld.scp", save);
  ASSERT_EQ(::link(dir.Path("sphereworld.scp").c_str(), dir.Path("linked.scp").c_str()), 0);
  const std::string said =
      "У файла sphereworld.scp есть другие имена (1): очистка заменит только это имя, другие "
      "сохранят прежнее содержимое.";
  for (const bool check : {true, false}) {
    SCOPED_TRACE(check ? "check" : "clean");
    RecordingWindow window;
    EXPECT_EQ(CleaningRun(dir.Path("sphereworld.scp"), PlatformFileSystem(), window,
                          {.check_only = check})
                  .outcome,
              RunOutcome::kDone);
    ASSERT_FALSE(window.log.empty());
    EXPECT_EQ(window.log.front(), said);
  }
  EXPECT_EQ(dir.Read("sphereworld.scp"), "[A]\r\n");
  EXPECT_EQ(dir.Read("linked.scp"), save);
  EXPECT_EQ(dir.Read("sphereworld.bak"), save);
}

// All of a file's extended attributes, by name.
std::vector<std::pair<std::string, std::string>> Attributes(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> all;
  std::string names(4096, '\0');
  const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
  for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    std::string value(4096, '\0');
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    all.emplace_back(name, value);
  }
  std::sort(all.begin(), all.end());
  return all;
}

// An ACL that gives a service user write access, with a mask wider than the owning group's
// own rights, and an attribute of a backup tool's: the cleaned save has them all, and the
// owning group no more than it had.
TEST(CarriedRun, TheCleanedSaveKeepsItsAclAndAttributes) {
  TempFolder dir;
  const std::string path = dir.Path("sphereworld.scp");
  dir.Write("sphereworld.scp", H + "\n\n[A]\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // user::rw- user:65534:rw- group::r-- mask::rw- other::---, as the kernel keeps it.
  const unsigned char acl[] = {2,    0,    0,    0,    1,    0,    6,    0,    0xff, 0xff, 0xff,
                               0xff, 2,    0,    6,    0,    0xfe, 0xff, 0,    0,    4,    0,
                               4,    0,    0xff, 0xff, 0xff, 0xff, 0x10, 0,    6,    0,    0xff,
                               0xff, 0xff, 0xff, 0x20, 0,    0,    0,    0xff, 0xff, 0xff, 0xff};
  if (::setxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0 ||
      ::setxattr(path.c_str(), "user.backup", "seen", 4, 0) != 0) {
    GTEST_SKIP() << "no ACLs or user attributes where the tests' files are: " << errno;
  }
  const auto before = Attributes(path);
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  ASSERT_EQ(was.st_mode & 07777, 0660u);  // the group's bits show the mask

  RecordingWindow window;
  ASSERT_EQ(CleaningRun(path, PlatformFileSystem(), window), RunOutcome::kDone);
  EXPECT_EQ(dir.Read("sphereworld.scp"), "[A]\r\n");
  EXPECT_EQ(Attributes(path), before);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0660u);
  EXPECT_EQ(window.log.size(), 6u);  // nothing said about what was not kept
}

#endif

}  // namespace
}  // namespace varnholt
