/*
 * Resolves a request to the datasets to walk and their starting directories. Names are checked
 * first, so an unknown name is reported even when the data directory is bad too. A data directory
 * then narrows the named datasets to one.
 */
#include "tesmo/engine/selection.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/path.h"

namespace tesmo::engine {

namespace {

bool named(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The datasets that `names` names, in the order of `config`; all for none.
tl::expected<std::vector<const layout::Dataset*>, IngestError> by_name(const layout::Config& config,
                                                                       const std::vector<std::string>& names) {
  std::vector<std::string> configured;
  for (const layout::Dataset& d : config.datasets) configured.push_back(d.name);
  for (const std::string& name : names) {
    if (named(configured, name)) continue;
    return tl::unexpected(IngestError::unknown_dataset(
        fmt::format("unknown dataset {}; configured datasets: {}", name, fmt::join(configured, ", "))));
  }
  std::vector<const layout::Dataset*> datasets;
  for (const layout::Dataset& d : config.datasets) {
    // Looping over the configuration rather than the names means a name given twice still selects
    // its dataset once.
    if (names.empty() || named(names, d.name)) datasets.push_back(&d);
  }
  return datasets;
}

}  // namespace

tl::expected<Selection, IngestError> select(const layout::Config& config, const RunRequest& request) {
  auto named_datasets = by_name(config, request.datasets);
  if (!named_datasets) return tl::unexpected(std::move(named_datasets.error()));
  const std::vector<const layout::Dataset*>& datasets = *named_datasets;
  Selection selection;
  if (request.data_dir) {
    auto absolute_dir = path::absolute(*request.data_dir);
    if (!absolute_dir) {
      return tl::unexpected(IngestError::absolute_path(absolute_dir.error().message()));
    }
    // Only the named datasets are searched, and order decides, not depth: with roots /a and then
    // /a/b, the directory /a/b/c goes to /a.
    const auto enclosing = std::find_if(datasets.begin(), datasets.end(), [&](const layout::Dataset* d) {
      return path::encloses(d->root(), *absolute_dir);
    });
    if (enclosing == datasets.end()) return tl::unexpected(IngestError::invalid_data_dir());
    selection.push_back({*enclosing, std::move(*absolute_dir)});
  } else {
    // Without any configured datasets this leaves an empty selection, which is not an error here.
    for (const layout::Dataset* dataset : datasets) selection.push_back({dataset, dataset->root()});
  }
  return selection;
}

}  // namespace tesmo::engine
