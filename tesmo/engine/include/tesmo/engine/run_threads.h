#pragma once
// The threads a run shares among its datasets.

#include <memory>
#include <optional>

#include "tesmo/engine/thread_cache.h"
#include "tesmo/walk/parallel_walker.h"
#include "tesmo/walk/task_pool.h"

namespace tesmo::engine {

/// The walking pool, the conversion threads and the walk feeds' threads of
/// one run. A serial run (one walk thread) has no walking pool and no
/// conversion threads: each walking thread reads its listings itself and
/// each worker converts its files itself.
///
/// The run's threads are of four kinds, each with the pool that fits it:
/// the walk pool picks directories by the order in which its consumers need
/// them (WalkPool), conversion is a plain queue of tasks (TaskPool), the walk
/// feeds each need a thread at once for as long as their walk lasts
/// (ThreadCache), and the catalogue's compression threads each keep a
/// deflate stream and bound the blocks held in memory
/// (catalog::gzip::CompressPool).
class RunThreads {
 public:
  /// Threads that turn paths into documents ahead of the workers: one per
  /// processor, up to eight.
  static unsigned convert_threads();

  explicit RunThreads(unsigned walk_threads);
  /// The conversion threads; null in a serial run.
  walk::TaskPool* converters() { return convert ? &*convert : nullptr; }
  /// How many datasets of the run walk at once: as many as the walk pool
  /// has threads, so that on a parallel file system each thread may read
  /// for a dataset of its own, and at least one per conversion thread, so
  /// that a serial run keeps every processor busy. The others wait for
  /// their turn.
  unsigned datasets_at_once() const;

  walk::WalkPool walk;
  std::optional<walk::TaskPool> convert;
  /// The threads of the datasets' walk feeds, one per dataset walking, kept
  /// from one dataset for the next.
  ThreadCache feeds;
};

/// One pool of walking threads for the whole run, whatever the number of
/// datasets, and one set of conversion threads; the serial run's when they
/// cannot be started (logged).
std::unique_ptr<RunThreads> start_run_threads(unsigned walk_threads);

}  // namespace tesmo::engine
