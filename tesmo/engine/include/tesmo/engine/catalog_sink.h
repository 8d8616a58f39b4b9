#pragma once
// The destination of `catalog`: each dataset's rows into its part of the
// catalogue.

#include <tl/expected.hpp>

#include <memory>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "tesmo/catalog/catalog.h"
#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/record_sink.h"

namespace tesmo::engine {

/// The dataset at position i of the selection writes one row per record
/// into `parts[i]` and finishes the part at the end of a complete walk (the
/// rows then count as sent). Borrows the parts, which outlive it.
class CatalogDestination final : public Destination {
 public:
  explicit CatalogDestination(std::vector<catalog::CatalogPart*> parts) : parts_(std::move(parts)) {}

  /// "catalog_dataset", with the field `dataset`.
  std::string_view span_name() const override { return "catalog_dataset"; }
  std::vector<log::Field> span_fields(const DatasetRun& run) const override;
  tl::expected<std::unique_ptr<RecordSink>, IngestError> open(DatasetRun& run) override;

 private:
  const std::vector<catalog::CatalogPart*> parts_;
};

}  // namespace tesmo::engine
