#include <fmt/format.h>
#include <tesmo/ingest/ingest.h>
#include <solr/solr.h>

#include <cstdio>
#include <optional>

#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/interrupt.h"
#include "tesmo_ingest/progress.h"
#include "tesmo_ingest/report.h"
#include "tesmo_ingest/selection.h"

namespace tesmo_ingest::commands {

tl::expected<int, AppError> ingest(const IngestOpts& opts, const config::Config& site,
                                   const tesmo::ingest::Config& drs) {
  // First of all, so that every thread of the run starts with SIGINT and
  // SIGTERM blocked and only the watch receives them.
  const InterruptWatch interrupts;
  auto selected = select_datasets(drs, opts.datasets);
  if (!selected) return tl::unexpected(selected.error());
  auto solr = connect(site.solr);
  if (!solr) return tl::unexpected(AppError{solr.error().message(), {}});
  // An interrupted run waits for no retry.
  solr->set_cancel(interrupts.stop_token());
  auto json_file = report::json_file(opts.report_json);
  if (!json_file) return tl::unexpected(json_file.error());

  progress::WalkControl walk(opts.progress, interrupts.stop_token());
  tesmo::ingest::RunRequest run = opts.run;
  run.files_collection = site.solr.core;
  auto report = tesmo::ingest::ingest(*solr, *selected, run, walk.control());
  walk.stop();
  if (!report) {
    return tl::unexpected(AppError{report.error().message(), report.error().sources()}.context(
        "error ingesting data to solr"));
  }

  return report::publish(*report, *selected, *json_file, interrupts.signal());
}

}  // namespace tesmo_ingest::commands
