#pragma once
// `ingest --incremental`: the record of a dataset's last successful run,
// taken up at the start of the dataset (which directories may be trusted),
// fed by the worker in walk order (what this run found), and written anew
// once every batch and commit of the dataset has succeeded.

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesmo/record/seen_dirs.h"
#include "tesmo/walk/parallel_walker.h"
#include "tesmo/record/state_record.h"
#include "tesmo/engine/ingest.h"

namespace tesmo::record {

/// One dataset's record for one run: the record of the last run (trusted or
/// not), its lock, and the record this run makes.
class DatasetRecord final : public walk::KnownDirs, public SeenDirs {
 public:
  /// Locks and reads the record of `dataset` in the state directory and
  /// decides whether this run may trust it: its key must be this run's, it
  /// must hold counts for `walked` and both cores must hold as many
  /// documents there as it says. Holding the lock, it removes what earlier
  /// runs left of the record's temporary files. A record that cannot be
  /// read, or that cannot be trusted, is logged and the dataset is walked
  /// in full. The error: the record is in use by another run, it or its
  /// lock is not a regular file of this user, or the state directory or
  /// the lock cannot be opened.
  static tl::expected<std::unique_ptr<DatasetRecord>, engine::IngestError> open(
      const solr::Solr& solr, const layout::Dataset& dataset, const std::string& walked,
      const engine::RunRequest& request);

  /// The directories the walk need not read; null when it reads them all.
  const walk::KnownDirs* known() const { return trusted_ ? this : nullptr; }
  const std::vector<std::string>* unchanged_subdirs(const std::string& path,
                                                    const walk::DirStat& now) const override;

  // The worker's feed, in walk order.
  /// A walked entry; for a directory found unchanged, the number of files
  /// the record says it holds (which the walk does not yield), else 0.
  uint64_t entry(const walk::WalkEntry& entry);
  /// The file of the last entry gave a document.
  void document();
  /// The last entry, or the entry at `path` (a walk error), could not be
  /// seen whole: its directory is read again next time.
  void incomplete(std::string_view path);
  /// The walk has ended, complete.
  void end_walk();

  std::optional<Seen> seen(std::string_view dir) const override;
  bool any_read() const override { return any_read_; }
  std::vector<std::string> read_tops(std::string_view walked) const override;

  /// What the report shows.
  engine::IncrementalReport report() const { return report_; }

  /// After the dataset succeeded with a complete walk: counts what the cores
  /// hold now and replaces the record. A failure is logged and leaves the
  /// record of the last run.
  void save(const solr::Solr& solr);
  /// After the dataset failed or was stopped: the directories of the
  /// record stay as the last run left them, so that the next run reads and
  /// sends again whatever changed since; only the counts are taken anew
  /// (when the record was trusted), since what this run did send changed
  /// them. Without this the next run would walk in full.
  void recount(const solr::Solr& solr);

 private:
  struct Frame {
    std::string path;
    DirRecord record;
    bool unchanged = false;
    bool entries = false;  // anything was listed in it
  };

  DatasetRecord(StateDir dir, std::string name, RecordLock lock)
      : dir_(std::move(dir)), name_(std::move(name)), path_(dir_.path_of(name_)), lock_(std::move(lock)) {}
  void walk_in_full(std::string reason) { report_.full_walk = std::move(reason); }
  // Ends the frames that `path` does not lie below.
  void pop_to_parent(std::string_view path);
  void finish_frame();
  tl::expected<CoreCounts, std::string> count(const solr::Solr& solr, const std::string& prefix) const;

  const StateDir dir_;
  const std::string name_;  // the record's in dir_
  const std::string path_;  // as messages show it
  RecordLock lock_;
  std::string dataset_name_;
  std::string walked_;
  std::string files_collection_;
  std::string latest_collection_;
  StateRecord last_;  // the last run's (empty when its key differs)
  bool trusted_ = false;
  StateRecord next_;  // the directories this run walked; the rest is added on saving
  // Counts of the last run, at or above or below the walked directory, that
  // the cores still held at the start.
  std::vector<std::string> verified_counts_;
  std::vector<std::string> kept_subtrees_;  // below unmounted mount points: the last run's
  std::vector<Frame> frames_;
  bool any_read_ = false;
  bool changed_ = false;  // an entry found incomplete, or an unmounted file system
  engine::IncrementalReport report_;
};

}  // namespace tesmo::record
