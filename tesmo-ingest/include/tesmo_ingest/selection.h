#pragma once
// The datasets that a subcommand walking the configured trees covers.

#include <tl/expected.hpp>

#include <string>
#include <vector>

#include <tesmo/ingest/dataset.h>
#include <tesmo/ingest/ingest.h>

#include "tesmo_ingest/error.h"

namespace tesmo_ingest {

/// Logs the configuration's warnings (one per pair of datasets whose roots
/// are the same or nested, target `tesmo_ingest::config`), then returns
/// every dataset of `drs`, or with `names` (from `--dataset`) the named ones
/// in configuration order. An unknown name is the error "unknown dataset
/// {name}; configured datasets: {a}, {b}, ...".
tl::expected<tesmo::ingest::Config, AppError> select_datasets(const tesmo::ingest::Config& drs,
                                                           const std::vector<std::string>& names);

/// What to do after the engine refused a walk as a whole: for a --data-dir
/// that lies in no dataset, the roots it may lie in (at most ten, each with
/// its dataset); nothing for the other errors.
std::vector<std::string> advice_for(const tesmo::ingest::IngestError& error,
                                    const tesmo::ingest::Config& drs);

}  // namespace tesmo_ingest
