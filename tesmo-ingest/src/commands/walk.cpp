/*
 * Runs the walk that a subcommand hands in as a callback and turns the result into an exit status
 * or an error for the user. The report file is made first, the callback then works under a control
 * tied to both interrupt tokens, and the progress display stops before anything is reported.
 * Engine errors are converted apart from this, by engine_error, which a callback can call itself.
 */
#include "walk.h"

#include <fmt/format.h>

#include <base/log.h>

#include "tesmo_ingest/progress.h"
#include "tesmo_ingest/report.h"

namespace tesmo_ingest::commands {

namespace {

// For a --data-dir that lies in no dataset: the roots it may lie in (at
// most ten, each with its dataset).
std::vector<std::string> data_dir_advice(const tesmo::layout::Config& drs) {
  if (drs.datasets.empty()) return {"no dataset is configured"};
  constexpr std::size_t kShown = 10;
  std::string roots = "--data-dir must be the root of a configured dataset or lie below it:";
  for (std::size_t i = 0; i < drs.datasets.size() && i < kShown; ++i) {
    const tesmo::layout::Dataset& dataset = drs.datasets[i];
    roots += fmt::format("\n  {} ({})", tesmo::log::shown(dataset.root()),
                         tesmo::log::shown(dataset.name));
  }
  // With 13 datasets the loop has listed 10, and this line says "and 3 more".
  if (drs.datasets.size() > kShown) {
    roots += fmt::format("\n  and {} more, which tesmo-ingest datasets --json lists",
                         drs.datasets.size() - kShown);
  }
  return {roots};
}

}  // namespace

AppError engine_error(const tesmo::engine::IngestError& error, std::string_view context,
                      const tesmo::layout::Config& drs) {
  using Kind = tesmo::engine::IngestError::Kind;
  AppError shown{error.message(), error.sources()};
  if (error.kind() == Kind::UnknownDataset || error.kind() == Kind::CatalogWrite) return shown;
  AppError failed = shown.context(std::string(context));
  if (error.kind() == Kind::InvalidDataDir) failed.advice = data_dir_advice(drs);
  return failed;
}

tl::expected<int, AppError> walk_datasets(
    const WalkOpts& opts, const InterruptWatch& interrupts,
    const std::function<tl::expected<tesmo::engine::IngestReport, AppError>(
        const tesmo::engine::IngestControl& control)>& run) {
  auto json_file = report::json_file(opts.report_json);
  if (!json_file) return tl::unexpected(json_file.error());
  progress::WalkControl walk(opts.progress, interrupts.stop_token(), interrupts.grace_token());
  auto done = run(walk.control());
  // Comes before the error check, so the display has ended whether the run failed or not.
  walk.stop();
  if (!done) return tl::unexpected(std::move(done.error()));
  // The signal is read only after the run, so one that arrived during the walk still counts.
  return report::publish(*done, *json_file, interrupts.signal());
}

}  // namespace tesmo_ingest::commands
