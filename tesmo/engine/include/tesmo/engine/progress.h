#pragma once
// Live counters of an ingest run, for a caller that shows its progress.

#include <atomic>
#include <cstdint>

namespace tesmo::engine {

/// Added to by the workers while the run goes on, read from any thread. Each
/// counter only grows; they are relaxed atomics, so a reader sees every
/// value exactly but the values together need not be one instant's.
struct IngestProgress {
  std::atomic<uint64_t> datasets_total{0};  // set once the datasets are selected
  std::atomic<uint64_t> datasets_done{0};   // workers that returned, whatever their result
  std::atomic<uint64_t> files_seen{0};      // regular files and skipped entries of the walks
  std::atomic<uint64_t> sent{0};            // documents accepted by the files core, or catalogue rows
  std::atomic<uint64_t> skipped{0};
};

}  // namespace tesmo::engine
