#pragma once
// `ingest --incremental`: the state record of one dataset for one run,
// taken up at the start of the dataset (which directories may be trusted),
// fed by the walk (WalkTally), and written anew once every batch and commit
// of the dataset has succeeded.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesmo/layout/dataset.h"
#include "tesmo/record/core_counter.h"
#include "tesmo/record/last_tree.h"
#include "tesmo/record/record_error.h"
#include "tesmo/record/record_file.h"
#include "tesmo/record/state_dir.h"
#include "tesmo/record/state_record.h"
#include "tesmo/record/walk_tally.h"
#include "tesmo/walk/parallel_walker.h"

namespace tesmo::record {

/// The wall-clock time in nanoseconds since the epoch.
using WallClock = std::function<int64_t()>;
/// The system's wall clock.
int64_t system_wall_clock();

/// Where a dataset's records are kept, and what tells one site's records
/// from another's.
struct RecordOptions {
  /// The directory of the records, one file per dataset, Solr site and cores.
  std::string state_dir;
  /// Trust no record: walk everything and write the record anew.
  bool full = false;
  /// Every configured Solr node, in the configuration's order.
  std::string solr_site;
  std::string files_core = "files";
  std::string latest_core = "latest";
  /// The clock whose time a record keeps as its run's start: a directory
  /// changed within the timestamp granularity of it is read again next
  /// time. A test sets a clock of its own.
  WallClock wall_clock = system_wall_clock;
  /// The state directory's temporary files as a run of many datasets
  /// listed them once, before it took any lock; null: open() lists the
  /// directory itself. Must outlive open().
  const TemporaryNames* temporaries = nullptr;
};

/// What `ingest --incremental` did with a dataset's record.
struct IncrementalReport {
  uint64_t unchanged_dirs = 0;   // directories found as the record has them, not read
  uint64_t unchanged_files = 0;  // the files they held, neither converted nor sent
  /// Why the dataset was walked in full (no record, "--full", counts that
  /// differ, ...); empty when the record was trusted.
  std::string full_walk;
};

/// One dataset's state record for one run: the record of the last run
/// (trusted or not) and its lock, what this run's walk finds, and the
/// record that replaces the last one. Neither record is held whole: the
/// last one is read as the walk needs it (LastTree), the new one written as
/// the walk makes it (WalkTally), beside the last one until it replaces it.
class DatasetState {
 public:
  /// Locks and reads the record of `dataset` in the state directory and
  /// decides whether this run may trust it: its key must be this run's, it
  /// must hold counts for `walked` and both cores must hold as many
  /// documents there as it says (`counter`).
  /// Holding the lock, it removes what earlier runs left of the record's
  /// temporary files. A record that cannot be read, or that cannot be
  /// trusted, is logged and the dataset is walked in full. The error: the
  /// record is in use by another run or the state directory or the lock
  /// cannot be opened (Unusable), or it or its lock is not a regular file of
  /// this user (Refused).
  static tl::expected<std::unique_ptr<DatasetState>, RecordError> open(const CoreCounter& counter,
                                                                       const layout::Dataset& dataset,
                                                                       const std::string& walked,
                                                                       const RecordOptions& options);
  ~DatasetState();
  DatasetState(const DatasetState&) = delete;
  DatasetState& operator=(const DatasetState&) = delete;

  /// The directories the walk need not read; null when it reads them all.
  const walk::KnownDirs* known() const;
  /// How far the walk reads ahead. With a trusted record most of what it
  /// reads ahead are unchanged directories, each of which holds its node of
  /// the record until the walk has gone past it: a window of fewer entries
  /// than a walk of files takes keeps that in bounds, and still keeps every
  /// reading thread busy.
  walk::ParallelWalkLimits walk_limits() const;
  /// What the walk tells the record.
  WalkTally& tally() { return *tally_; }
  /// What the walk saw, once it is over.
  const SeenDirs& seen() const { return *tally_; }
  /// What the report shows.
  IncrementalReport report() const;

  /// After the dataset succeeded with a complete walk: counts what the cores
  /// hold now (`counter`) and replaces the record. A failure (Uncounted, NotReplaced)
  /// leaves the record of the last run.
  tl::expected<void, RecordError> save(const CoreCounter& counter);
  /// After the dataset failed or was stopped: the directories of the record
  /// stay as the last run left them, so that the next run reads and sends
  /// again whatever changed since; only the counts are taken anew (when the
  /// record was trusted), since what this run did send changed them.
  /// Without this the next run would walk in full. Where the cores cannot
  /// be counted the record stays as it is; the error: the record could not
  /// be written (NotRecounted).
  tl::expected<void, RecordError> recount(const CoreCounter& counter);

 private:
  DatasetState(StateDir dir, std::string name, RecordLock lock, const RecordOptions& options);
  void walk_in_full(std::string reason) { full_walk_ = std::move(reason); }
  // Decides whether the record just read may be trusted for the walked
  // directory.
  void decide_trust(const CoreCounter& counter);
  // Takes up the last run's tree (none without `reader`) and starts the
  // tally of this run's.
  void start(std::optional<RecordReader> reader);
  // After the new tree below the walked directory (its node at `walked`,
  // when there is one): the rest of the last run's tree, with the nodes on
  // the way down to the walked directory made anew; the offset of the top
  // node.
  std::optional<uint64_t> write_rest(std::optional<uint64_t> walked);

  const StateDir dir_;
  const std::string name_;  // the record's in dir_
  const std::string path_;  // as messages show it
  RecordLock lock_;
  std::string dataset_name_;
  std::string root_;
  std::string walked_;
  std::string files_core_;
  std::string latest_core_;
  RecordHeader header_;  // this run's: the key and the start of the record it makes
  RecordCounts last_counts_;  // the last run's (empty when its key differs)
  bool trusted_ = false;
  // Counts of the last run, at or above or below the walked directory, that
  // the cores still held at the start.
  std::vector<std::string> verified_counts_;
  std::unique_ptr<LastTree> last_;
  // The stretch of the last run's tree before the walked directory's, which
  // the new record begins with, and where the new tree then begins.
  uint64_t before_begin_ = 0;
  uint64_t before_end_ = 0;
  uint64_t tree_begin_ = 0;
  std::unique_ptr<RecordWriter> writer_;
  std::unique_ptr<WalkTally> tally_;
  std::string full_walk_;
};

}  // namespace tesmo::record
