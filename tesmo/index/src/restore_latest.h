#pragma once
// Restoring latest: when pruning takes the newest version of an identity
// from latest, the newest version left on disk takes its place.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "solr/solr.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/pending_commits.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/latest_versions.h"

namespace tesmo::index {

// The files of older versions that take the place in latest of newest
// versions that pruning removes there.
struct Restoration {
  std::vector<std::string> files;
};

// Finds, for each of `withdrawn` (identities whose documents in latest
// pruning removes), the documents of its newest version in the files core
// whose files are still on disk and whose paths the layout takes.
tl::expected<Restoration, IndexError> plan_restoration(
    const solr::Solr& solr, const layout::Dataset& dataset, const std::string& files_collection,
    const std::vector<std::pair<std::string, layout::LatestVersions::OwnedFields>>& withdrawn);

// Sends the documents of `plan` to latest (a file that went or changed since
// the plan was made is left out), adding to `restored` those of every batch
// Solr accepted, and marks latest in `commits` when it sends any.
tl::expected<void, IndexError> restore_latest(const solr::Solr& solr, const layout::Dataset& dataset,
                                               const std::string& latest_collection,
                                               const Restoration& plan, PendingCommits& commits,
                                               uint64_t& restored);

}  // namespace tesmo::index
