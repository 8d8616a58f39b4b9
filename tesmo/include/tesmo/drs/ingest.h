#pragma once
// The ingest engine: one worker per dataset, walking its tree and sending
// documents in batches to the files and latest cores.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tesmo/drs/dataset.h"
#include "tesmo/solr.h"

namespace tesmo::drs {

struct DatasetReport {
  Dataset dataset;
  uint32_t sent = 0;
  uint32_t skipped = 0;
  std::chrono::nanoseconds time{0};
  std::string debug() const;
};

struct IngestReport {
  std::vector<DatasetReport> datasets;
  std::chrono::nanoseconds total_time{0};
};

struct IngestError {
  enum class Kind { InsertFail, WalkDirectory, AbsolutePath, InvalidDataDir };
  Kind kind = Kind::InvalidDataDir;
  std::optional<solr::SolrError> solr_error;  // InsertFail
  std::string source;                         // WalkDirectory: walk error; AbsolutePath: OS error
  /// "error inserting into store", "error while walking the directory
  /// structure: ...", "error getting absolute path for data-dir",
  /// "Given data-dir was not contained in any known dataset".
  std::string message() const;
  /// The cause chain below this error, nearest first.
  std::vector<std::string> sources() const;
};

/// Ingests every dataset of `config`, or the first one enclosing `data_dir`.
/// Collections default to "files" and "latest".
tl::expected<IngestReport, IngestError> ingest(const solr::Solr& solr, const Config& config,
                                               const std::optional<std::string>& data_dir,
                                               uint64_t batch_size,
                                               std::optional<std::string> files_collection,
                                               std::optional<std::string> latest_collection);

/// One dataset's worker. Runs on the calling thread; starts and joins its walker thread.
tl::expected<DatasetReport, IngestError> ingest_dataset(solr::Solr solr, Dataset dataset,
                                                        std::optional<std::string> data_dir,
                                                        std::string files_collection,
                                                        std::string latest_collection,
                                                        uint64_t batch_size);

}  // namespace tesmo::drs
