#include "tesmo/engine/selection.h"

#include <algorithm>
#include <utility>

#include "base/path.h"

namespace tesmo::engine {

tl::expected<Selection, IngestError> select(const layout::Config& config, const RunRequest& request) {
  Selection selection;
  if (request.data_dir) {
    auto absolute_dir = path::absolute(*request.data_dir);
    if (!absolute_dir) {
      return tl::unexpected(IngestError::absolute_path(absolute_dir.error().message()));
    }
    const auto& datasets = config.datasets;
    const auto enclosing = std::find_if(datasets.begin(), datasets.end(), [&](const layout::Dataset& d) {
      return path::encloses(d.root(), *absolute_dir);
    });
    if (enclosing == datasets.end()) return tl::unexpected(IngestError::invalid_data_dir());
    selection.push_back({&*enclosing, std::move(*absolute_dir)});
  } else {
    for (const layout::Dataset& dataset : config.datasets) selection.push_back({&dataset, dataset.root()});
  }
  return selection;
}

}  // namespace tesmo::engine
