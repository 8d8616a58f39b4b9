/*
 * Narrows a new thread, which starts with its creator's affinity mask, to one processor and runs
 * the work there, waiting for it to end.
 */
#include "one_cpu.h"

#include <sched.h>

#include <thread>

namespace testing_support {

bool on_one_cpu(const std::function<void()>& work) {
  bool bound = false;
  std::thread([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &mask)) continue;
      // If processors 2 and 3 are allowed, the mask ends up holding 2 alone.
      CPU_ZERO(&mask);
      CPU_SET(cpu, &mask);
      break;
    }
    bound = ::sched_setaffinity(0, sizeof mask, &mask) == 0;
    if (bound) work();
  }).join();
  return bound;
}

}  // namespace testing_support
