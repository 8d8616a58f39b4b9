#include "tesmo_ingest/selection.h"

#include <tesmo/drs/selection.h>
#include <tesmo/log.h>

namespace tesmo_ingest {

tl::expected<tesmo::drs::Config, AppError> select_datasets(const tesmo::drs::Config& drs,
                                                           const std::vector<std::string>& names) {
  for (const tesmo::drs::DatasetOverlap& overlap : tesmo::drs::overlapping_datasets(drs)) {
    tesmo::log::emit(tesmo::log::Level::Warn, "tesmo_ingest::config", overlap.message());
  }
  if (names.empty()) return drs;
  auto selected = tesmo::drs::select_datasets(drs, names);
  if (!selected) return tl::unexpected(AppError{selected.error().message(), {}});
  return std::move(*selected);
}

}  // namespace tesmo_ingest
