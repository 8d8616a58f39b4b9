/*
 * Writes the records of a dataset as rows of its catalogue part. The destination opens one sink
 * per dataset over the part at that dataset's position, and the sink turns each converted file
 * into a row, then closes the part with the walk's latest versions. Failures of the part come back
 * as catalogue write errors.
 */
#include "tesmo/engine/catalog_sink.h"

#include <utility>

namespace tesmo::engine {

namespace {

// The catalogue rows of `catalog`: one row per record in one dataset's part.
class CatalogSink final : public RecordSink {
 public:
  CatalogSink(catalog::CatalogPart& part, ProgressFeed& progress) : part_(part), progress_(progress) {}

  void write_ahead(const layout::MetadataView&, std::string&) const override {}

  tl::expected<bool, IngestError> before_result() override { return true; }

  tl::expected<void, IngestError> add(const ConvertedFile& file,
                                      std::optional<layout::VersionDecision> decision) override {
    auto added = part_.add(file.record().to_metadata(), decision);
    if (!added) return tl::unexpected(IngestError::catalog_write(std::move(added.error())));
    // Rows count as sent in steps, as the feed adds files seen.
    if (++unreported_ >= kProgressStep) report_sent();
    return {};
  }

  tl::expected<bool, IngestError> finish(index::WalkOutcome& walk) override {
    auto done = part_.finish(walk.latest_versions);
    if (!done) return tl::unexpected(IngestError::catalog_write(std::move(done.error())));
    report_sent();
    return true;
  }

  uint32_t sent() const override { return part_.rows(); }

 private:
  static constexpr uint32_t kProgressStep = 256;
  void report_sent() {
    progress_.sent(unreported_);
    unreported_ = 0;
  }

  catalog::CatalogPart& part_;
  ProgressFeed& progress_;
  uint32_t unreported_ = 0;
};

}  // namespace

std::vector<log::Field> CatalogDestination::span_fields(const DatasetRun& run) const {
  return {{"dataset", log::debug_str(run.dataset.name)}};
}

tl::expected<std::unique_ptr<RecordSink>, IngestError> CatalogDestination::open(DatasetRun& run) {
  // Parts lie in the order of the selection, so the position finds the right one; at() throws for
  // a position without a part.
  return std::make_unique<CatalogSink>(*parts_.at(run.position), run.progress);
}

}  // namespace tesmo::engine
