#include <tesmo/catalog/catalog.h>
#include <tesmo/engine/catalog.h>

#include "base/cpu_count.h"
#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/interrupt.h"
#include "walk.h"

namespace tesmo_ingest::commands {

tl::expected<int, AppError> catalog(const CatalogOpts& opts, const tesmo::layout::Config& drs) {
  // First of all, so that every thread of the run starts with SIGINT and
  // SIGTERM blocked and only the watch receives them.
  const InterruptWatch interrupts;
  // Made before the walk: where the catalogue or the report cannot be
  // written, nothing is walked.
  auto output = tesmo::catalog::CatalogOutput::create(opts.output, tesmo::usable_cpu_count());
  if (!output) return tl::unexpected(AppError{output.error().message(), output.error().sources()});
  return walk_datasets(opts.walk, interrupts,
                       [&](const tesmo::engine::IngestControl& control)
                           -> tl::expected<tesmo::engine::IngestReport, AppError> {
    auto report = tesmo::engine::catalog(drs, **output, opts.walk.run, control);
    if (!report) return tl::unexpected(engine_error(report.error(), "error writing the catalogue", drs));
    return std::move(*report);
  });
}

}  // namespace tesmo_ingest::commands
