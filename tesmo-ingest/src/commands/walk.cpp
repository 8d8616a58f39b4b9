#include "walk.h"

#include "tesmo_ingest/progress.h"
#include "tesmo_ingest/report.h"

namespace tesmo_ingest::commands {

AppError engine_error(const tesmo::engine::IngestError& error, std::string_view context) {
  using Kind = tesmo::engine::IngestError::Kind;
  AppError shown{error.message(), error.sources()};
  if (error.kind() == Kind::UnknownDataset || error.kind() == Kind::CatalogWrite) return shown;
  return shown.context(std::string(context));
}

tl::expected<int, AppError> walk_datasets(
    const WalkOpts& opts, const InterruptWatch& interrupts,
    const std::function<tl::expected<tesmo::engine::IngestReport, AppError>(
        const tesmo::engine::IngestControl& control)>& run) {
  auto json_file = report::json_file(opts.report_json);
  if (!json_file) return tl::unexpected(json_file.error());
  progress::WalkControl walk(opts.progress, interrupts.stop_token(), interrupts.grace_token());
  auto done = run(walk.control());
  walk.stop();
  if (!done) return tl::unexpected(std::move(done.error()));
  return report::publish(*done, *json_file, interrupts.signal());
}

}  // namespace tesmo_ingest::commands
