/*
 * Narrows the configuration to the datasets the caller names, and explains a refused data
 * directory by listing the roots that would be accepted.
 */
#include "tesmo_ingest/selection.h"

#include <fmt/format.h>

#include <tesmo/ingest/selection.h>
#include <base/log.h>

namespace tesmo_ingest {

tl::expected<tesmo::ingest::Config, AppError> select_datasets(const tesmo::ingest::Config& drs,
                                                           const std::vector<std::string>& names) {
  // Overlaps are looked for in the whole configuration before the selection, so a warning can
  // concern datasets that were not chosen. They do not stop the run.
  for (const tesmo::ingest::DatasetOverlap& overlap : tesmo::ingest::overlapping_datasets(drs)) {
    tesmo::log::emit(tesmo::log::Level::Warn, "tesmo_ingest::config", overlap.message());
  }
  // No names means every dataset, not none.
  if (names.empty()) return drs;
  auto selected = tesmo::ingest::select_datasets(drs, names);
  if (!selected) return tl::unexpected(AppError{selected.error().message(), {}});
  return std::move(*selected);
}

std::vector<std::string> advice_for(const tesmo::ingest::IngestError& error,
                                    const tesmo::ingest::Config& drs) {
  // Other kinds of error get an empty list, as the roots would not help there.
  if (error.kind() != tesmo::ingest::IngestError::Kind::InvalidDataDir) return {};
  if (drs.datasets.empty()) return {"no dataset is configured"};
  constexpr std::size_t kShown = 10;
  std::string roots = "--data-dir must be the root of a configured dataset or lie below it:";
  for (std::size_t i = 0; i < drs.datasets.size() && i < kShown; ++i) {
    const tesmo::ingest::Dataset& dataset = drs.datasets[i];
    roots += fmt::format("\n  {} ({})", tesmo::log::shown(dataset.root()),
                         tesmo::log::shown(dataset.name));
  }
  // With 12 datasets, ten are listed and this adds "and 2 more".
  if (drs.datasets.size() > kShown) {
    roots += fmt::format("\n  and {} more, which tesmo-ingest datasets --json lists",
                         drs.datasets.size() - kShown);
  }
  return {roots};
}

}  // namespace tesmo_ingest
