#pragma once
// The ingest engine: one worker per dataset, walking its tree and sending
// documents in batches to the files and latest cores (or rows to a
// catalogue). The stages of a dataset are drawn above ingest() below.

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tesmo/catalog/catalog.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/engine/progress.h"
#include "tesmo/layout/skip_reason.h"
#include "solr/solr.h"
#include "tesmo/index/batch_sender.h"
#include "tesmo/index/cores.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/mirror.h"
#include "tesmo/record/dataset_state.h"

namespace tesmo::engine {

struct DatasetReport {
  layout::Dataset dataset;
  uint32_t sent = 0;
  uint32_t skipped = 0;
  std::chrono::nanoseconds time{0};
  layout::SkippedByReason skipped_by_reason;  // sums to `skipped`
  /// The run was stopped before this dataset was done: `sent` and `skipped`
  /// count what happened until then.
  bool interrupted = false;
  /// Set for a run that keeps records (`RunRequest::incremental`).
  std::optional<record::IncrementalReport> incremental;
};

/// A selected dataset whose ingestion failed: its worker returned an
/// `IngestError`, or its task crashed (an exception escaped it or its thread
/// could not be started). Documents it sent before failing stay in Solr.
struct DatasetFailure {
  std::string dataset;  // the dataset's name
  /// The error's message ("error inserting into store", "error while walking
  /// the directory structure: ..."), or for a crash "task {n} panicked" with
  /// n the task's 1-based position in the selection.
  std::string message;
  /// The cause chain below the message, nearest first (`IngestError::sources`;
  /// for a crash, what the escaping exception said). May be empty.
  std::vector<std::string> causes;
  bool crashed = false;  // a crashed task rather than an `IngestError`
  uint64_t accepted = 0;  // documents Solr accepted before the failure
};

/// The result of a run. Every selected dataset is in exactly one of the two
/// lists, each in the order of the selection (the order of `Config::datasets`).
struct IngestReport {
  std::vector<DatasetReport> datasets;   // ingested without error
  std::vector<DatasetFailure> failures;  // failed; logged at error level by `ingest`
  std::chrono::nanoseconds total_time{0};
  /// `catalog`: why the catalogue could not be written once every dataset
  /// was walked (a full disk, say); the run fails with it after its report.
  struct OutputFailure {
    std::string message;
    std::vector<std::string> causes;
  };
  std::optional<OutputFailure> output_failure;

  /// The number of datasets the run selected.
  std::size_t selected() const { return datasets.size() + failures.size(); }
};

/// Why a run or one dataset's worker failed, made by one constructor per kind.
class IngestError {
 public:
  enum class Kind {
    InsertFail,
    WalkDirectory,
    AbsolutePath,
    InvalidDataDir,
    CatalogWrite,
    RemoveSuperseded,
    Prune,
    CommitFail,
    StateRecord,
  };

  /// A request of the index failed: a batch (InsertFail), a removal at the
  /// end of the dataset (RemoveSuperseded, Prune) or a commit (CommitFail).
  IngestError(index::IndexError error);
  /// The walk failed; `walk_error` is the walk error's message.
  static IngestError walk_directory(std::string walk_error) {
    return IngestError(Kind::WalkDirectory, std::move(walk_error));
  }
  /// The data directory could not be made absolute; `os_error` is the OS error's text.
  static IngestError absolute_path(std::string os_error) {
    return IngestError(Kind::AbsolutePath, std::move(os_error));
  }
  /// The data directory lies in no dataset.
  static IngestError invalid_data_dir() { return IngestError(Kind::InvalidDataDir, {}); }
  static IngestError catalog_write(catalog::CatalogError error) {
    return IngestError(Kind::CatalogWrite, std::move(error));
  }
  /// The record of the last run cannot be used: another run holds it, it
  /// or its lock is not a regular file of this user, or the state
  /// directory or the lock cannot be opened; `reason` says which.
  static IngestError state_record(std::string reason) {
    return IngestError(Kind::StateRecord, std::move(reason));
  }

  Kind kind() const { return kind_; }
  /// "error inserting into store", "error while walking the directory
  /// structure: ...", "error getting absolute path for data-dir",
  /// "Given data-dir was not contained in any known dataset", the
  /// catalogue's own message ("error writing the catalogue {path}", ...),
  /// "error removing superseded documents", "error pruning documents",
  /// "error committing to store", "error using the record of the last run".
  std::string message() const;
  /// The cause chain below this error, nearest first: the index error's
  /// sources, the text given, the catalogue error's sources, or nothing.
  std::vector<std::string> sources() const;

  /// The documents of the failed dataset that Solr accepted before the
  /// failure (counted as `sent` counts them).
  uint64_t accepted() const { return accepted_; }
  void set_accepted(uint64_t accepted) { accepted_ = accepted; }

  /// Whether the error is a Solr request that a stop of the run cut short
  /// (index::IndexError::interrupted()): the dataset was interrupted by it,
  /// not failed.
  bool interrupted() const {
    const auto* index_error = std::get_if<index::IndexError>(&cause_);
    return index_error != nullptr && index_error->interrupted();
  }

 private:
  using Cause = std::variant<std::monostate, index::IndexError, std::string, catalog::CatalogError>;
  IngestError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  Cause cause_;
  uint64_t accepted_ = 0;
};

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
  /// under way are given up (solr::Solr::set_cancel): the workers then send
  /// nothing more, not even the counts of an incremental run's record,
  /// which stays as it was.
  std::stop_token grace_over;
};

/// The threads a run shares among its datasets: the pool that reads
/// directories ahead of the walks, and the threads that turn file paths into
/// records and documents ahead of the workers. Defined by the engine.
class RunThreads;

/// Where `ingest --incremental` keeps its records, and what names them.
struct IncrementalOptions {
  /// The directory of the records, one file per dataset, Solr site and cores.
  std::string state_dir;
  /// Trust no record: walk everything and write the records anew.
  bool full = false;
  /// Every configured Solr node, in the configuration's order: records of
  /// one site are not taken for another's.
  std::string solr_site;
};

/// Everything that names a run of `ingest` or `catalog`. The command line
/// fills it; its defaults are the command line's, written here once.
struct RunRequest {
  static constexpr uint64_t kDefaultBatchSize = 1000;
  static constexpr unsigned kDefaultWalkThreads = 16;

  /// A directory inside a dataset: only the first dataset that encloses it
  /// is walked, from there. None: every dataset of the configuration, each
  /// from its root.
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

// The stages of one dataset, each on threads of its own, joined by bounded
// queues so that memory stays flat whatever the size of the tree:
//
//   walk feed          the dataset's walking thread follows the visit (a
//     |                ParallelWalker: the run's WalkPool reads listings
//     |                ahead; with --walk-threads 1 it reads them itself)
//     |                and groups the results into chunks of 256
//     v
//   conversion         the run's conversion threads turn each chunk's files
//     |                into records and documents (files whose CMIP6
//     |                attributes are not cached yet are left to the worker)
//     v
//   worker             takes the chunks in walk order: skips and their
//     |                warnings, the latest decision, the counts, and the
//     |                records into the sink
//     v
//   batch sink         `ingest`: batches to the files and latest cores, up to
//     |                `in_flight` requests at once, woken by their answers;
//     |                `catalog`: rows into the dataset's part
//     v
//   end of dataset     every request awaited; then, after a complete walk,
//                      pruning, the removal of superseded versions and one
//                      commit per core owed one
//
// With `RunRequest::incremental`, the dataset's record of its last run is
// taken up before the walk: the walk feed does not read the directories it
// shows unchanged (only their subdirectories, from the record), the worker
// tells the record what it met, pruning keeps what lies in unchanged
// directories, and once the dataset has succeeded the record is replaced.
//
// The datasets of a run go through these stages at once, one worker thread
// each, sharing the walk pool, the conversion threads and the HTTP engine.

/// Ingests every dataset of `config`, or the first one enclosing
/// `request.data_dir`. A failing dataset does not fail the call: it is
/// logged and listed in `IngestReport::failures`; the error is returned only
/// when `request.data_dir` cannot be made absolute or lies in no dataset.
///
/// The call starts one thread per selected dataset, all at once, each running
/// ingest_dataset() on a copy of its dataset, and once for the run the
/// threads of `RunThreads` (when these cannot be started, every dataset
/// walks serially). Every thread it starts is joined before it returns.
/// Requests go through the HTTP engine thread that `solr` owns.
tl::expected<IngestReport, IngestError> ingest(const solr::Solr& solr, const layout::Config& config,
                                               const RunRequest& request,
                                               const IngestControl& control = {});

/// Walks every dataset of `config`, or the first one enclosing
/// `request.data_dir`, exactly as `ingest` does (the same records, skips and
/// log lines) and writes the rows of the files that `ingest` would send to
/// `output`, each dataset into a part of its own; then publishes the parts
/// of the datasets that did not fail, in configuration order. A failing
/// dataset is logged and listed in `IngestReport::failures`, and its rows
/// are left out; a run stopped through `control.stop` publishes nothing. The
/// error is returned when the data directory is unusable or when the
/// catalogue cannot be written or published. Starts and joins the same
/// threads as `ingest`; the rows are compressed on the pool of `output`.
tl::expected<IngestReport, IngestError> catalog(const layout::Config& config, catalog::CatalogOutput& output,
                                                const RunRequest& request,
                                                const IngestControl& control = {});

/// One dataset's worker, walking from `start` (the dataset's root when
/// absent). Runs on the calling thread; starts and joins its walking thread.
/// After a successful walk it prunes (when asked), then removes superseded
/// versions from latest, then commits the cores it changed without a
/// commit. The walk reads ahead and files are converted ahead on `threads`
/// (on threads of its own when none are given); the order of everything it
/// logs and sends is that of the visit.
tl::expected<DatasetReport, IngestError> ingest_dataset(solr::Solr solr, layout::Dataset dataset,
                                                        std::optional<std::string> start,
                                                        const RunRequest& request,
                                                        const IngestControl& control = {},
                                                        RunThreads* threads = nullptr);

/// The worker of `catalog`: walks as ingest_dataset() does and adds a row to
/// `part` for every file that it would send, then finishes the part.
tl::expected<DatasetReport, IngestError> catalog_dataset(layout::Dataset dataset,
                                                         std::optional<std::string> start,
                                                         catalog::CatalogPart& part,
                                                         const RunRequest& request,
                                                         const IngestControl& control = {},
                                                         RunThreads* threads = nullptr);


}  // namespace tesmo::engine
