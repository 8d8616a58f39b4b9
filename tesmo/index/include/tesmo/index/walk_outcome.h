#pragma once
// What a dataset's walk leaves for the end of the dataset.

#include <cstdint>

#include "tesmo/layout/latest_versions.h"
#include "tesmo/walk/skipped_paths.h"

namespace tesmo::index {

/// Made by the worker as it walks, handed to the end of the dataset once
/// the walk is complete.
struct WalkOutcome {
  /// The highest version of every identity the walk met.
  layout::LatestVersions latest_versions;
  /// The entries the walk could not read: nothing at or below them is pruned.
  walk::SkippedPaths skipped;
  /// The records offered to latest (every one that was not older than the
  /// highest version met before it).
  uint64_t sent_to_latest = 0;
  /// The walk met a higher version of an identity after it had sent a lower
  /// one to latest.
  bool replaced = false;
};

}  // namespace tesmo::index
