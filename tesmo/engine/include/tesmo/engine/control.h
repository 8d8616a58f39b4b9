#pragma once
// What the caller of a run watches and stops it with.

#include <stop_token>

#include "tesmo/engine/progress.h"

namespace tesmo::engine {

/// What the caller of a run may watch while it goes on.
struct IngestControl {
  /// Kept up to date by the workers when set; must outlive the run.
  IngestProgress* progress = nullptr;
  /// A stop request interrupts the run: every worker stops walking and
  /// starts no further batch, awaits the request it has in flight, commits
  /// what it sent when its updates do not commit themselves, and returns its
  /// report marked `interrupted`. Documents already accepted stay; documents
  /// not yet sent are dropped, never sent in part.
  std::stop_token stop;
  /// Requested once the grace after `stop` is over, when the requests still
  /// under way are given up (solr::ClientOptions::abandon): the workers then send
  /// nothing more, not even the counts of an incremental run's record,
  /// which stays as it was.
  std::stop_token grace_over;
};

}  // namespace tesmo::engine
