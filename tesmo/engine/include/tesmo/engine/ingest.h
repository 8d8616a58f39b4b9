#pragma once
// The ingest engine: a worker per dataset, walking its tree and handing
// every file's record to a sink, which sends documents in batches to the
// files and latest cores (`ingest`) or writes rows of a catalogue
// (`catalog`, catalog.h).
//
// The stages of one dataset, each on threads of its own, joined by bounded
// queues so that memory stays flat whatever the size of the tree:
//
//   walk feed          the dataset's walking thread (from the run's
//     |  walk_feed.h   RunThreads::feeds) follows the visit (a
//     |                walk::ParallelWalker: the run's WalkPool reads
//     |                listings ahead; with --walk-threads 1 it reads them
//     |                itself) and groups the results into chunks of 256;
//     |                the first results (up to 256, while at most 8
//     |                directories wait to be read) are read on the worker's
//     |                thread, which converts them itself, and a dataset that
//     |                has no more has neither a walking thread nor the pool
//     v
//   conversion         the run's conversion threads (RunThreads) turn each
//     |  walk_feed.h   chunk's files into records that view their paths
//     |                (layout::MetadataView) and write, through the sink,
//     |                what it makes ahead (the search documents) into the
//     |                chunk's text, with each record's identity digest and
//     |                version (files whose CMIP6 attributes are not cached
//     |                yet are left to the worker)
//     v
//   worker             takes the chunks in walk order: skips and their
//     |  worker.h      warnings, the latest decision by identity digest, the
//     |                counts, and the files into the sink
//     v
//   sink               a RecordSink (record_sink.h) made by the run's
//     |                Destination: `ingest` (solr_sink.h) sends batches to
//     |                the files and latest cores through index::BatchSender,
//     |                up to `in_flight` requests at once, woken by their
//     |                answers; `catalog` (catalog_sink.h) writes rows into
//     |                the dataset's part
//     v
//   end of dataset     every request awaited; then, after a complete walk
//                      (index::WalkOutcome), index::mirror_archive(): pruning,
//                      the removal of superseded versions, restoring latest;
//                      and one commit per core owed one (index::PendingCommits)
//
// With `RunRequest::incremental`, the dataset's record of its last run
// (record::DatasetState) is taken up before the walk: the walk feed does not
// read the directories it shows unchanged (only their subdirectories, from
// the record, whose nodes the walk reads as it lists their parents, within
// the record's walk_limits()), the worker tells the record what it met
// (record::WalkTally, which writes the new record as the walk goes),
// pruning keeps what lies in unchanged directories (record::SeenDirs), and
// once the dataset has succeeded the new record replaces the last one.
//
// The datasets of a run (selection.h) go through these stages a bounded
// number at once (RunThreads::datasets_at_once(): as many as the walk pool
// has threads, at least one per conversion thread), in the order of the
// selection, the others waiting their turn (run_datasets.h):
//
//   selection  d1 d2 d3 ... d5000
//     |          taken in order by the runners, one dataset at a time each
//     v
//   runners    worker threads, each running one dataset after another;
//     |          the walking threads of their feeds are kept from one
//     |          dataset for the next (RunThreads::feeds)
//     v
//   shared     the walk pool, the conversion threads, the HTTP engine (one
//                connection cache) and, with --incremental, one listing of
//                the state directory for the records' temporary files
//
// so that a run's threads, windows and buffers are those of the datasets
// walking at once, however many are configured.
//
// `delete` walks nothing: index::plan_delete() counts and describes what a
// path takes from the files core and latest, which the application prints
// and asks about, and index::carry_out() removes it (index/delete_plan.h).

#include <tl/expected.hpp>

#include <optional>
#include <string>

#include "solr/solr.h"
#include "tesmo/engine/control.h"
#include "tesmo/engine/ingest_error.h"
#include "tesmo/engine/report.h"
#include "tesmo/engine/run_request.h"
#include "tesmo/engine/run_threads.h"
#include "tesmo/layout/dataset.h"

namespace tesmo::engine {

/// Ingests every dataset of `config`, or the first one enclosing
/// `request.data_dir`. A failing dataset does not fail the call: it is
/// logged and listed in `IngestReport::failures`; the error is returned only
/// when `request.data_dir` cannot be made absolute or lies in no dataset.
///
/// The call runs the selected datasets as run_datasets() does, a bounded
/// number at once, each on a copy of it as ingest_dataset() does, and
/// starts once for the run the threads of `RunThreads` (when these cannot
/// be started, every dataset walks serially). Every thread it starts is
/// joined before it returns. Requests go through the HTTP engine thread
/// that `solr` owns.
tl::expected<IngestReport, IngestError> ingest(const solr::Solr& solr, const layout::Config& config,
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

}  // namespace tesmo::engine
