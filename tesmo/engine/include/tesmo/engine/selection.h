#pragma once
// Which datasets a run covers, and where each one's walk starts.

#include <tl/expected.hpp>

#include <string>
#include <vector>

#include "tesmo/engine/ingest_error.h"
#include "tesmo/engine/run_request.h"
#include "tesmo/layout/dataset.h"

namespace tesmo::engine {

/// A dataset of a run and the directory its walk starts from.
struct SelectedDataset {
  const layout::Dataset* dataset;  // in the configuration, which outlives the selection
  std::string walked;              // its root, or the data directory made absolute
};

/// The datasets of a run, in the order of the configuration.
using Selection = std::vector<SelectedDataset>;

/// The datasets of `config` that `request.datasets` names (all when it
/// names none), in the order of `config`; of these, with
/// `request.data_dir` (made absolute and normalised lexically), the first
/// one enclosing it, walked from there. The error: a name that no dataset
/// has, the first in the order of `request.datasets` (UnknownDataset:
/// "unknown dataset {name}; configured datasets: {a}, {b}, ..."), the data
/// directory cannot be made absolute (AbsolutePath), or it lies in none of
/// the datasets (InvalidDataDir).
tl::expected<Selection, IngestError> select(const layout::Config& config, const RunRequest& request);

}  // namespace tesmo::engine
