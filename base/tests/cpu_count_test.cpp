#include "base/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

// The count follows the affinity mask, not the machine: a thread bound to
// one CPU counts one, and one bound to two (where there are two) counts two.
TEST(CpuCount, FollowsTheAffinityMask) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(tesmo::usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&allowed)));

  for (const int bound : {1, 2}) {
    if (CPU_COUNT(&allowed) < bound) continue;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < bound; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &mask);
        ++taken;
      }
    }
    // On a thread of its own, so that the test's thread keeps its mask.
    unsigned counted = 0;
    bool set = false;
    std::thread([&] {
      set = ::sched_setaffinity(0, sizeof mask, &mask) == 0;
      counted = tesmo::usable_cpu_count();
    }).join();
    ASSERT_TRUE(set);
    EXPECT_EQ(counted, static_cast<unsigned>(bound));
  }
}

}  // namespace
