#pragma once
// The end of a dataset whose walk and batches have all succeeded: the
// removals that make the index mirror the archive (pruning the documents of
// files that are gone, removing superseded versions from the latest core,
// putting back the older versions whose newest one pruning took).

#include <tl/expected.hpp>

#include "tesmo/index/dataset_scope.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/mirror_counts.h"
#include "tesmo/index/pending_commits.h"
#include "tesmo/index/walk_outcome.h"
#include "tesmo/record/seen_dirs.h"

namespace tesmo::index {

/// What a dataset's worker removes from the index once its walk and all its
/// batches have succeeded.
struct MirrorOptions {
  /// Remove from latest the older versions of the identifiers the walk sent there.
  bool remove_superseded = true;
  /// Remove the documents of files below the walked directory that are gone
  /// or that the dataset's layout refuses.
  bool prune = false;
  /// Prune even when a guard refuses: more than half of the documents there
  /// would go, or a large subtree is gone below an empty directory.
  bool prune_force = false;
  /// Decide as pruning would and log what would go, removing nothing.
  bool prune_dry_run = false;
};

/// Pruning (when asked) of the files and latest cores below the walked
/// directory, then the removal of superseded versions from latest (when
/// asked). Pruning comes first, so that when the files of the newest version
/// are gone, the older version the walk sent to latest stays there. The
/// cores these removals change are marked in `commits`, which must also hold
/// every core the walk's batches changed without a commit; the caller then
/// sends the commits, once per core, after this step. With `seen` (an
/// incremental walk), nothing in an unchanged directory is pruned, and when
/// no directory was read nothing is. Adds to `counts` what it removes and
/// puts back as Solr accepts each request, so that after a failure they
/// hold what went before it; a dry run of pruning sets `counts.dry_run`.
tl::expected<void, IndexError> mirror_archive(const DatasetScope& scope, const MirrorOptions& options,
                                              const record::SeenDirs* seen, WalkOutcome& walk,
                                              PendingCommits& commits, MirrorCounts& counts);

}  // namespace tesmo::index
