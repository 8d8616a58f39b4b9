/*
 * Narrows a configuration to the datasets a caller names, and finds datasets whose roots lie one
 * inside the other. Both functions leave the Config they are given unchanged and report through
 * structs that carry the names involved; the message() methods turn those into text when asked.
 */
#include "tesmo/ingest/selection.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "tesmo/ingest/path.h"

namespace tesmo::ingest {

std::string UnknownDataset::message() const {
  return fmt::format("unknown dataset {}; configured datasets: {}", name,
                     fmt::join(configured, ", "));
}

tl::expected<Config, UnknownDataset> select_datasets(const Config& config,
                                                     const std::vector<std::string>& names) {
  // The names are checked before anything is copied, and the first unknown one ends the call. An
  // empty list passes and gives an empty selection.
  for (const std::string& name : names) {
    const bool known = std::any_of(config.datasets.begin(), config.datasets.end(),
                                   [&](const Dataset& d) { return d.name == name; });
    if (known) continue;
    UnknownDataset error{name, {}};
    for (const Dataset& d : config.datasets) error.configured.push_back(d.name);
    return tl::make_unexpected(std::move(error));
  }
  Config selected;
  // Walking the configuration, not `names`, keeps the configured order and copies a dataset once
  // even if its name is given twice.
  for (const Dataset& d : config.datasets) {
    if (std::find(names.begin(), names.end(), d.name) != names.end()) {
      selected.datasets.push_back(d);
    }
  }
  return selected;
}

std::string DatasetOverlap::message() const {
  if (outer_root == inner_root) {
    return fmt::format("datasets {} and {} share the root {}", outer, inner, outer_root);
  }
  return fmt::format("datasets {} and {} overlap: {} lies inside {}", outer, inner, inner_root,
                     outer_root);
}

std::vector<DatasetOverlap> overlapping_datasets(const Config& config) {
  std::vector<DatasetOverlap> overlaps;
  const std::vector<Dataset>& datasets = config.datasets;
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    for (std::size_t j = i + 1; j < datasets.size(); ++j) {
      const Dataset& a = datasets[i];
      const Dataset& b = datasets[j];
      // Each pair gives at most one entry, outer dataset first; if each encloses the other, the
      // earlier one counts as outer.
      if (encloses(a.root(), b.root())) {
        overlaps.push_back({a.name, b.name, a.root(), b.root()});
      } else if (encloses(b.root(), a.root())) {
        overlaps.push_back({b.name, a.name, b.root(), a.root()});
      }
    }
  }
  return overlaps;
}

}  // namespace tesmo::ingest
