#pragma once
// Pruning: the removal of the documents of files that are gone or that the
// dataset's layout refuses.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tesmo/index/dataset_scope.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/mirror_counts.h"
#include "tesmo/index/pending_commits.h"
#include "tesmo/index/prune_check.h"
#include "tesmo/layout/latest_versions.h"

namespace tesmo::index {

/// What pruning decides for one core: the documents to remove, in the
/// order the core gave them (sorted by "file").
struct PruneDecision {
  std::string collection;
  uint64_t total = 0;  // the dataset's documents below the walked directory
  std::vector<std::string> files;
  /// For the core named as PruneRequest::identities_of: the identity keys
  /// of the documents to remove, with their ten fields (distinct; an
  /// identity with an empty field is left out).
  std::vector<std::pair<std::string, layout::LatestVersions::OwnedFields>> identities;
  /// The documents the run puts into the core in place of those it removes
  /// (older versions whose newest one goes), as `put_back` counted them.
  uint64_t put_back = 0;
};

/// Counts what the run will put into a core in place of what `decision`
/// removes from it; called once per core, before the guards weigh it.
using PutBack = std::function<tl::expected<uint64_t, IndexError>(const PruneDecision& decision)>;

/// What to prune, and how.
struct PruneRequest {
  /// The cores, in the order they are read and then pruned.
  std::vector<std::string> cores;
  /// Prune even when a guard refuses.
  bool force = false;
  /// Decide and log what would go, removing nothing.
  bool dry_run = false;
  /// Directories below the walked one, none below another: only the
  /// documents below them are checked. Empty: every document there.
  std::vector<std::string> within;
  /// The core whose decision lists the identities of what it removes.
  std::string identities_of;
  PutBack put_back;
};

/// Decides, from one pass over each of `request.cores`, which of this
/// dataset's documents at or below the walked directory `check` says to
/// prune, and removes exactly those unless `request.dry_run` (which logs
/// what would go). Nothing is removed when a file cannot be checked, or
/// (unless `request.force`) when a guard refuses: the cap (more than half
/// of a core's documents there would go) or the empty-directory guard (an
/// existing empty directory below which at least a tenth of them lay in
/// subdirectories: it may be an unmounted file system), and whatever their
/// number below an unmounted file system. The guards weigh the net change
/// of each core: its documents there are those it holds, the run's own
/// batches committed first (`commits`), and those that `request.put_back`
/// says the run puts back, so that a run that sends an older version itself
/// and one that puts it back after pruning decide alike. With
/// `request.within`, only the documents below those directories are
/// checked, and the guards weigh them against every document under the
/// walked directory. Returns the decision per core. Adds to `counts` the
/// documents removed from each core as Solr accepts them (a dry run: what
/// would go, and what would be put back, in `counts.dry_run`).
tl::expected<std::vector<PruneDecision>, IndexError> prune(const DatasetScope& scope, PruneCheck& check,
                                                           const PruneRequest& request,
                                                           PendingCommits& commits, MirrorCounts& counts);

}  // namespace tesmo::index
