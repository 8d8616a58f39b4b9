#pragma once
// Everything that names a run of `ingest` or `catalog`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tesmo/index/batch_sender.h"
#include "tesmo/index/cores.h"
#include "tesmo/index/mirror.h"
#include "tesmo/record/dataset_state.h"

namespace tesmo::engine {

/// Where `ingest --incremental` keeps its records, and what names them.
struct IncrementalOptions {
  /// The directory of the records, one file per dataset, Solr site and cores.
  std::string state_dir;
  /// Trust no record: walk everything and write the records anew.
  bool full = false;
  /// Every configured Solr node, in the configuration's order: records of
  /// one site are not taken for another's.
  std::string solr_site;
  /// The clock whose time each record keeps as its run's start.
  record::WallClock wall_clock = record::system_wall_clock;
};

/// Everything that names a run of `ingest` or `catalog`. The command line
/// fills it; its defaults are the command line's, written here once.
struct RunRequest {
  static constexpr uint64_t kDefaultBatchSize = 1000;
  static constexpr unsigned kDefaultWalkThreads = 16;

  /// The names of the datasets to walk (a name given twice counts once);
  /// they are walked in the order of the configuration. Empty: every dataset.
  std::vector<std::string> datasets;
  /// A directory inside a dataset: only the first dataset (of those named)
  /// that encloses it is walked, from there. None: every dataset, each from
  /// its root.
  std::optional<std::string> data_dir;
  /// Threads of the one pool that reads directories ahead of every dataset's
  /// walk; 1 walks each dataset serially on its walking thread, where the
  /// worker also converts every file itself.
  unsigned walk_threads = kDefaultWalkThreads;

  // What `ingest` sends and where; `catalog` ignores these.
  /// Documents per update request.
  uint64_t batch_size = kDefaultBatchSize;
  /// Update requests of one dataset in flight at once, over both cores; 1
  /// awaits each batch before the walk goes on.
  unsigned in_flight = 1;
  index::CommitMode commit = index::CommitMode::Each;
  /// What each dataset removes from the index after its walk.
  index::MirrorOptions mirror;
  index::Cores cores;
  /// Keep a record of each dataset's run and, unless `full`, walk only the
  /// directories that changed since the last one; `ingest` only.
  std::optional<IncrementalOptions> incremental;
};

}  // namespace tesmo::engine
