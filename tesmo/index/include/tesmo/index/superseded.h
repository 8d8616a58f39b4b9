#pragma once
// The removal of superseded versions from the latest core.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "tesmo/index/dataset_scope.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/pending_commits.h"
#include "tesmo/index/walk_outcome.h"

namespace tesmo::index {

/// Whether pruning removed the document of a file already (it stays
/// visible until the commit).
using Pruned = std::function<bool(const std::string& file)>;

/// Removes from the latest core this dataset's documents (below its root)
/// of every identifier in `walk.latest_versions` whose version is older
/// than the newest version of that identifier in the core, where a version
/// newer than the one the walk saw counts only if the file of its document
/// still exists; offers those versions to `walk.latest_versions`. Documents
/// that `pruned` (when set) says were pruned already are neither counted nor
/// removed. When the walk's own documents in latest are needed
/// (`walk.replaced`: the walk met a higher version after sending a lower
/// one, or a newer version turns up in the core) and `commits` holds
/// latest, it is committed first. When latest holds just as many of this
/// dataset's documents as the walk sent there (`walk.sent_to_latest`) and
/// the walk replaced nothing, they are the walk's own, none is superseded,
/// and the core is not read; neither is it beyond that count when it holds
/// none of the dataset's documents. Adds to `removed` the documents removed, as
/// Solr accepts each request (after a failure, those removed before it),
/// and marks the core in `commits` when it sent a removal.
tl::expected<void, IndexError> remove_superseded(const DatasetScope& scope, WalkOutcome& walk,
                                                 const Pruned& pruned, PendingCommits& commits,
                                                 uint64_t& removed);

}  // namespace tesmo::index
