#pragma once
// The destination of `ingest`: each dataset's documents in batches to the
// files and latest cores, and at its end the removals of the index and the
// commits it owes; with `--incremental`, the dataset's record.

#include <tl/expected.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "solr/solr.h"
#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/record_sink.h"
#include "tesmo/record/state_dir.h"

namespace tesmo::engine {

/// Each dataset's sink sends every record's search document to the files
/// core and those that are latest so far to the latest core, in batches of
/// RunRequest::batch_size, up to RunRequest::in_flight requests at once.
/// At the end of a dataset: the last batches, every request awaited, then
/// (when all succeeded and nothing stopped it) the removals that make the
/// index mirror the archive (index::mirror_archive()) and one commit per
/// core owed one. A failed dataset sends nothing more, no commit either;
/// an interrupted one commits what it sent. With RunRequest::incremental
/// it takes up the dataset's record before the walk and, after it, replaces
/// it (a dataset that succeeded) or takes its counts anew; the state
/// directory is listed for the records' temporary files once, when the
/// first dataset takes up its record. Borrows the client, which outlives
/// it; each dataset's sink keeps a copy of it.
class SolrDestination final : public Destination {
 public:
  explicit SolrDestination(const solr::Solr& solr) : solr_(solr) {}

  /// "ingest_dataset", with the fields `dataset` and `batch_size`.
  std::string_view span_name() const override { return "ingest_dataset"; }
  std::vector<log::Field> span_fields(const DatasetRun& run) const override;
  tl::expected<std::unique_ptr<RecordSink>, IngestError> open(DatasetRun& run) override;
  void close(DatasetRun& run, tl::expected<DatasetReport, IngestError>& report) override;

 private:
  const solr::Solr& solr_;
  std::once_flag listed_;
  std::optional<record::TemporaryNames> temporaries_;  // set once, under listed_
};

}  // namespace tesmo::engine
