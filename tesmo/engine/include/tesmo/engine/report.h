#pragma once
// What a run reports: every selected dataset, ingested or failed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tesmo/index/cores.h"
#include "tesmo/index/mirror_counts.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/skip_reason.h"
#include "tesmo/record/dataset_state.h"

namespace tesmo::engine {

struct DatasetReport {
  layout::Dataset dataset;
  uint32_t sent = 0;
  uint32_t skipped = 0;
  std::chrono::nanoseconds time{0};
  layout::SkippedByReason skipped_by_reason;  // sums to `skipped`
  /// The run was stopped before this dataset was done: `sent` and `skipped`
  /// count what happened until then (nothing, for a dataset that had not
  /// started, which has no `incremental` either).
  bool interrupted = false;
  /// Set for a run that keeps records (`RunRequest::incremental`).
  std::optional<record::IncrementalReport> incremental;
  /// With a record: why it could not be written at the dataset's end (the
  /// next run then starts from the record of the last one). Empty when it
  /// was written, or left as it was on purpose.
  std::string record_error;
  /// `ingest`: what the dataset's end removed from the cores and put back.
  index::MirrorCounts mirrored;
};

/// A selected dataset whose ingestion failed: its worker returned an
/// `IngestError`, or its task crashed (an exception escaped it). Documents
/// it sent before failing stay in Solr.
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
  /// `ingest`: what the dataset's end removed and put back before it failed.
  index::MirrorCounts mirrored;
};

/// The result of a run. Every selected dataset is in exactly one of the two
/// lists, each in the order of the selection (the order of `Config::datasets`).
struct IngestReport {
  /// The names of the datasets the run selected, in the order of the selection.
  std::vector<std::string> selection;
  std::vector<DatasetReport> datasets;   // ingested without error
  std::vector<DatasetFailure> failures;  // failed; logged at error level by `ingest`
  std::chrono::nanoseconds total_time{0};
  /// `ingest`: the cores it wrote, which the datasets' `mirrored` counts
  /// are of; none for `catalog`.
  std::optional<index::Cores> cores;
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

}  // namespace tesmo::engine
