#include "tesmo_ingest/selection.h"

#include <tesmo/ingest/selection.h>
#include <base/log.h>

namespace tesmo_ingest {

tl::expected<tesmo::ingest::Config, AppError> select_datasets(const tesmo::ingest::Config& drs,
                                                           const std::vector<std::string>& names) {
  for (const tesmo::ingest::DatasetOverlap& overlap : tesmo::ingest::overlapping_datasets(drs)) {
    tesmo::log::emit(tesmo::log::Level::Warn, "tesmo_ingest::config", overlap.message());
  }
  if (names.empty()) return drs;
  auto selected = tesmo::ingest::select_datasets(drs, names);
  if (!selected) return tl::unexpected(AppError{selected.error().message(), {}});
  return std::move(*selected);
}

}  // namespace tesmo_ingest
