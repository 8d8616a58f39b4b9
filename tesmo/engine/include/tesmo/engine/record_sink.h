#pragma once
// The seam between the engine and where records go: a sink per dataset,
// made by the run's destination. `ingest` sends documents to Solr
// (solr_sink.h), `catalog` writes rows (catalog_sink.h), and the engine's
// tests keep them in memory.

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "tesmo/engine/ingest_error.h"
#include "tesmo/engine/report.h"
#include "tesmo/index/mirror_counts.h"
#include "tesmo/index/walk_outcome.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/latest_versions.h"
#include "tesmo/layout/metadata_view.h"

namespace tesmo::engine {

struct DatasetRun;

/// A regular file whose record the worker hands to its sink, in walk order:
/// its path, what the sink wrote for it ahead of the worker, and the record
/// itself when the sink asks for it. Made by the worker and valid during
/// RecordSink::add() alone.
class ConvertedFile {
 public:
  /// The file at `path`, whose record `view` holds, made by the worker
  /// itself.
  ConvertedFile(std::string_view path, const layout::MetadataView& view) : path_(path), view_(&view) {}
  /// A file converted ahead: `ahead` is what RecordSink::write_ahead() wrote
  /// for it; its record is made again in `scratch` from `dataset` when asked
  /// for.
  ConvertedFile(std::string_view path, std::string_view ahead, const layout::Dataset& dataset,
                layout::MetadataView& scratch)
      : path_(path), ahead_(ahead), dataset_(&dataset), scratch_(&scratch) {}

  /// The file's path, as its record has it.
  std::string_view path() const { return path_; }
  /// What write_ahead() wrote for the file, or empty when it was not made
  /// ahead of the worker.
  std::string_view ahead() const { return ahead_; }
  /// The file's record. One converted ahead is converted again here, on the
  /// worker's thread (the conversion threads keep no record), which takes
  /// about as long as its first conversion: a sink that writes what it needs
  /// ahead does not ask for it.
  const layout::MetadataView& record() const;

 private:
  std::string_view path_;
  std::string_view ahead_;
  const layout::Dataset* dataset_ = nullptr;
  layout::MetadataView* scratch_ = nullptr;
  mutable const layout::MetadataView* view_ = nullptr;
};

/// Where one dataset's worker hands its records. The walk, the checks of
/// every file, the latest decision, their log lines and the counts are the
/// worker's alone; the sink decides what a record becomes. Used by the
/// worker's thread, but for write_ahead(), which the conversion threads call.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  /// Appends to `out` what the sink makes of a record ahead of the worker
  /// (its search document), or nothing when it makes nothing ahead. Called
  /// from any thread, any number at once, each with its own `out`; what it
  /// appended reaches add() as ConvertedFile::ahead().
  virtual void write_ahead(const layout::MetadataView& record, std::string& out) const = 0;
  /// Called before every walk result is handled; an error ends the walk,
  /// and so does false: the run was asked to stop before work that would
  /// otherwise start now.
  virtual tl::expected<bool, IngestError> before_result() = 0;
  /// One record in walk order; `decision` is nullopt for a record without a
  /// version. An error ends the walk.
  virtual tl::expected<void, IngestError> add(const ConvertedFile& file,
                                              std::optional<layout::VersionDecision> decision) = 0;
  /// After a complete walk, with what it found; false when a stop request
  /// cut the end short.
  virtual tl::expected<bool, IngestError> finish(index::WalkOutcome& walk) = 0;
  /// The end of a walk that failed (`failed`) or was stopped: settles what
  /// is under way (requests in flight; the commits owed, only when the
  /// dataset has not failed). Its error, when it has one, is met before the
  /// walk's own failure.
  virtual std::optional<IngestError> abandon(bool failed) {
    (void)failed;
    return std::nullopt;
  }
  /// The number that the report shows as sent.
  virtual uint32_t sent() const = 0;
  /// What the end of the dataset removed from the index and put back.
  virtual index::MirrorCounts mirrored() const { return {}; }
};

/// What a run's datasets send their records to: it names the span each
/// dataset logs in, makes each dataset's sink and sees it through its end.
/// Its functions are called from the threads of the datasets walking at
/// once (run_datasets.h), any number at once.
class Destination {
 public:
  virtual ~Destination() = default;
  /// The span in which a dataset's worker and its walking thread log.
  virtual std::string_view span_name() const = 0;
  virtual std::vector<log::Field> span_fields(const DatasetRun& run) const = 0;
  /// The sink of the dataset of `run`, made on its thread inside its span
  /// before its walk; it may take up the dataset's record (`run.record`).
  /// An error fails the dataset before anything is walked.
  virtual tl::expected<std::unique_ptr<RecordSink>, IngestError> open(DatasetRun& run) = 0;
  /// After the walk into the sink, inside the span: what the dataset's end
  /// leaves to the destination (its record, say), with its report.
  virtual void close(DatasetRun& run, tl::expected<DatasetReport, IngestError>& report) {
    (void)run;
    (void)report;
  }
};

}  // namespace tesmo::engine
