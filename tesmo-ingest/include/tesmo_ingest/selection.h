#pragma once
// The datasets that a subcommand walking the configured trees covers.

#include <tl/expected.hpp>

#include <string>
#include <vector>

#include <tesmo/layout/dataset.h>

#include "tesmo_ingest/error.h"

namespace tesmo_ingest {

/// Logs the configuration's warnings (one per pair of datasets whose roots
/// are the same or nested, target `tesmo_ingest::config`), then returns
/// every dataset of `drs`, or with `names` (from `--dataset`) the named ones
/// in configuration order. An unknown name is the error "unknown dataset
/// {name}; configured datasets: {a}, {b}, ...".
tl::expected<tesmo::layout::Config, AppError> select_datasets(const tesmo::layout::Config& drs,
                                                           const std::vector<std::string>& names);

}  // namespace tesmo_ingest
