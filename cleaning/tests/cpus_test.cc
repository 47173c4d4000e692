#include "cleaning/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <vector>

#include "cleaning/stream_chunks.h"

namespace varnholt {
namespace {

// The run counts the CPUs it may run on, as taskset or a container's cpuset leaves them, and
// cleans in chunks only where there are three or more; with two the cleaning would take
// turns with the reading and the writing.
TEST(ChunkCleaners, FollowTheCpusTheProcessMayRunOn) {
  if (std::getenv("VARNHOLT_THREADS") != nullptr) GTEST_SKIP() << "VARNHOLT_THREADS decides";
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> mine;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &all)) mine.push_back(i);
  }
  struct Row {
    int cpus, cleaners;
  };
  for (const Row& row : {Row{1, 1}, Row{2, 1}, Row{3, 2}, Row{4, 3}, Row{6, 3}}) {
    if (row.cpus > static_cast<int>(mine.size())) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int i = 0; i < row.cpus; ++i) CPU_SET(mine[i], &some);
    ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(CpusFreeToProcess(), row.cpus);
    EXPECT_EQ(ChunkCleaners({}), row.cleaners) << row.cpus << " CPUs";
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  StreamOptions one;
  one.threads = 1;
  EXPECT_EQ(ChunkCleaners(one), 1);
}

}  // namespace
}  // namespace varnholt
