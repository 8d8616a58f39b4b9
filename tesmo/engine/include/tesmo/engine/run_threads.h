#pragma once
// The threads a run shares among its datasets.

#include <memory>
#include <optional>

#include "tesmo/walk/parallel_walker.h"
#include "tesmo/walk/task_pool.h"

namespace tesmo::engine {

/// The walking pool and the conversion threads of one run. A serial run
/// (one walk thread) has neither: each walking thread reads its listings
/// itself and each worker converts its files itself.
///
/// The run's threads are of three kinds, each with the pool that fits it:
/// the walk pool picks directories by the order in which its consumers need
/// them (WalkPool), conversion is a plain queue of tasks (TaskPool), and the
/// catalogue's compression threads each keep a deflate stream and bound the
/// blocks held in memory (catalog::gzip::CompressPool).
class RunThreads {
 public:
  /// Threads that turn paths into documents ahead of the workers: one per
  /// processor, up to eight.
  static unsigned convert_threads();

  explicit RunThreads(unsigned walk_threads);
  /// The conversion threads; null in a serial run.
  walk::TaskPool* converters() { return convert ? &*convert : nullptr; }

  walk::WalkPool walk;
  std::optional<walk::TaskPool> convert;
};

/// One pool of walking threads for the whole run, whatever the number of
/// datasets, and one set of conversion threads; the serial run's when they
/// cannot be started (logged).
std::unique_ptr<RunThreads> start_run_threads(unsigned walk_threads);

}  // namespace tesmo::engine
