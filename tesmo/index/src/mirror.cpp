#include "tesmo/index/mirror.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "log_target.h"
#include "restore_latest.h"
#include "tesmo/index/prune.h"
#include "tesmo/index/prune_check.h"
#include "tesmo/index/superseded.h"

namespace tesmo::index {

namespace {

// What pruning leaves for the steps after it.
struct Pruning {
  // The documents it removed from latest, sorted by "file".
  std::vector<std::string> removed_from_latest;
  // What this run puts back into latest in place of what it removed there.
  Restoration restoration;
};

// Prunes both cores (one when they are one). Pruning that takes an
// identity's newest version from latest gives its place to the newest
// version left on disk, as a walk of the whole tree would have sent it. The
// walk sent it itself unless it did not read its directory (an incremental
// run, or a --data-dir elsewhere); then this run sends it, and the guards
// count it as put back.
tl::expected<Pruning, IndexError> prune_cores(const DatasetScope& scope, const MirrorOptions& options,
                                              const record::SeenDirs* seen, WalkOutcome& walk,
                                              PendingCommits& commits, MirrorCounts& counts) {
  const Cores& cores = scope.cores;
  const bool two_cores = cores.latest != cores.files;
  PruneRequest request;
  request.cores = {cores.files};
  if (two_cores) request.cores.push_back(cores.latest);
  request.force = options.prune_force;
  request.dry_run = options.prune_dry_run;
  // After an incremental walk only what lies below the directories it read
  // can be gone.
  if (seen != nullptr) request.within = seen->read_tops(scope.walked);
  Pruning pruning;
  if (two_cores) request.identities_of = cores.latest;
  if (two_cores && options.remove_superseded) {
    request.put_back = [&](const PruneDecision& decision) -> tl::expected<uint64_t, IndexError> {
      if (decision.collection != cores.latest) return 0;
      std::vector<std::pair<std::string, layout::LatestVersions::OwnedFields>> withdrawn;
      for (const auto& entry : decision.identities) {
        if (!walk.latest_versions.newest(entry.first)) withdrawn.push_back(entry);
      }
      auto planned = plan_restoration(scope.solr, scope.dataset, cores.files, withdrawn);
      if (!planned) return tl::unexpected(std::move(planned.error()));
      pruning.restoration = std::move(*planned);
      return pruning.restoration.files.size();
    };
  }
  PruneCheck check(scope.dataset, scope.walked, walk.skipped, seen);
  auto decided = prune(scope, check, request, commits, counts);
  if (!decided) return tl::unexpected(std::move(decided.error()));
  if (options.prune_dry_run) {
    pruning.restoration = {};
  } else {
    pruning.removed_from_latest = std::move(decided->back().files);
    std::sort(pruning.removed_from_latest.begin(), pruning.removed_from_latest.end());
  }
  return pruning;
}

}  // namespace

tl::expected<void, IndexError> mirror_archive(const DatasetScope& scope, const MirrorOptions& options,
                                              const record::SeenDirs* seen, WalkOutcome& walk,
                                              PendingCommits& commits, MirrorCounts& counts) {
  if (options.prune && options.prune_dry_run && !counts.dry_run) counts.dry_run.emplace();
  Pruning pruning;
  if (options.prune && seen != nullptr && !seen->any_read()) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "every directory under {} is unchanged since the last run: nothing to prune", scope.walked);
  } else if (options.prune) {
    auto pruned = prune_cores(scope, options, seen, walk, commits, counts);
    if (!pruned) return tl::unexpected(std::move(pruned.error()));
    pruning = std::move(*pruned);
  }
  // A files core named like the latest core holds every version by design.
  if (options.remove_superseded && walk.latest_versions.size() > 0 &&
      scope.cores.files != scope.cores.latest) {
    // Pruned documents stay visible until the commit: the removal of
    // superseded versions must not count them.
    Pruned pruned;
    if (!pruning.removed_from_latest.empty()) {
      pruned = [&removed = pruning.removed_from_latest](const std::string& file) {
        return std::binary_search(removed.begin(), removed.end(), file);
      };
    }
    auto removed = remove_superseded(scope, walk, pruned, commits, counts.superseded);
    if (!removed) return tl::unexpected(std::move(removed.error()));
  }
  if (!pruning.restoration.files.empty()) {
    auto restored = restore_latest(scope.solr, scope.dataset, scope.cores.latest, pruning.restoration,
                                   commits, counts.restored);
    if (!restored) return tl::unexpected(std::move(restored.error()));
  }
  return {};
}

}  // namespace tesmo::index
