#include <tesmo/ingest/catalog.h>
#include <tesmo/ingest/ingest.h>

#include <cstdio>
#include <optional>

#include "base/cpu_count.h"
#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/interrupt.h"
#include "tesmo_ingest/progress.h"
#include "tesmo_ingest/report.h"
#include "tesmo_ingest/selection.h"

namespace tesmo_ingest::commands {

tl::expected<int, AppError> catalog(const CatalogOpts& opts, const tesmo::ingest::Config& drs) {
  // First of all, so that every thread of the run starts with SIGINT and
  // SIGTERM blocked and only the watch receives them.
  const InterruptWatch interrupts;
  auto selected = select_datasets(drs, opts.datasets);
  if (!selected) return tl::unexpected(selected.error());
  // Made before the walk: where the catalogue or the report cannot be
  // written, nothing is walked.
  auto output = tesmo::ingest::CatalogOutput::create(opts.output, tesmo::usable_cpu_count());
  if (!output) return tl::unexpected(AppError{output.error().message(), output.error().sources()});
  auto json_file = report::json_file(opts.report_json);
  if (!json_file) return tl::unexpected(json_file.error());

  progress::WalkControl walk(opts.progress, interrupts.stop_token());
  auto run = tesmo::ingest::catalog(*selected, **output, opts.run, walk.control());
  walk.stop();
  if (!run) {
    const tesmo::ingest::IngestError& error = run.error();
    if (error.kind() == tesmo::ingest::IngestError::Kind::CatalogWrite) {
      return tl::unexpected(AppError{error.message(), error.sources()});
    }
    AppError failed =
        AppError{error.message(), error.sources()}.context("error writing the catalogue");
    failed.advice = advice_for(error, drs);
    return tl::unexpected(std::move(failed));
  }

  return report::publish(*run, *selected, *json_file, interrupts.signal());
}

}  // namespace tesmo_ingest::commands
