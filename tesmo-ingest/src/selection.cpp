#include "tesmo_ingest/selection.h"

#include <tesmo/layout/selection.h>
#include <base/log.h>

namespace tesmo_ingest {

tl::expected<tesmo::layout::Config, AppError> select_datasets(const tesmo::layout::Config& drs,
                                                           const std::vector<std::string>& names) {
  for (const tesmo::layout::DatasetOverlap& overlap : tesmo::layout::overlapping_datasets(drs)) {
    tesmo::log::emit(tesmo::log::Level::Warn, "tesmo_ingest::config", overlap.message());
  }
  if (names.empty()) return drs;
  auto selected = tesmo::layout::select_datasets(drs, names);
  if (!selected) return tl::unexpected(AppError{selected.error().message(), {}});
  return std::move(*selected);
}

}  // namespace tesmo_ingest
