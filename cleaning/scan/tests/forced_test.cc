// The scan that the environment's VARNHOLT_SCAN forces. ctest runs each test here in a
// process of its own with the variable set (see CMakeLists.txt): the choice is made once a
// process, at its first scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cleaning/scan/scan.h"

namespace varnholt {
namespace {

TEST(ForcedScan, IsTheOneThatRuns) {
  const char* asked = std::getenv("VARNHOLT_SCAN");
  ASSERT_NE(asked, nullptr) << "run by ctest, with VARNHOLT_SCAN set";
  const ScanKernel* named = nullptr;
  for (const ScanKernel* k : ScanKernels()) {
    if (std::string(k->name) == asked) named = k;
  }
  ASSERT_NE(named, nullptr) << asked << " names no scan";
  if (!named->supported()) GTEST_SKIP() << "this CPU lacks the " << asked;
  EXPECT_STREQ(ActiveScanKernel().name, asked);
  EXPECT_STREQ(LineScan().kernel().name, asked);
}

TEST(ForcedScan, ANameItDoesNotKnowIsRefusedLoudly) {
  const char* asked = std::getenv("VARNHOLT_SCAN");
  ASSERT_NE(asked, nullptr) << "run by ctest, with VARNHOLT_SCAN set";
  EXPECT_DEATH((void)ActiveScanKernel(),
               "varnholt: VARNHOLT_SCAN=" + std::string(asked) + ": no such scan");
}

}  // namespace
}  // namespace varnholt
