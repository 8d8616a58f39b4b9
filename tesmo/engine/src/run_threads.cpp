#include "tesmo/engine/run_threads.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "base/cpu_count.h"
#include "base/log.h"
#include "log_target.h"

namespace tesmo::engine {

// One per processor the process may run on, up to eight.
unsigned RunThreads::convert_threads() { return std::clamp(usable_cpu_count(), 1u, 8u); }

RunThreads::RunThreads(unsigned walk_threads) : walk(walk_threads > 1 ? walk_threads : 0) {
  if (walk_threads > 1) convert.emplace(convert_threads());
}

unsigned RunThreads::datasets_at_once() const {
  return std::max(walk.threads(), convert_threads());
}

std::unique_ptr<RunThreads> start_run_threads(unsigned walk_threads) {
  try {
    return std::make_unique<RunThreads>(walk_threads);
  } catch (const std::exception& e) {
    // Too many threads for this system: every dataset walks serially.
    TESMO_LOG(log::Level::Warn, kLogTarget, "cannot start {} walking threads, walking serially: {}",
              walk_threads, e.what());
    return std::make_unique<RunThreads>(1);
  }
}

}  // namespace tesmo::engine
