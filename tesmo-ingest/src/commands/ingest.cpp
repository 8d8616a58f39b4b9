#include <fmt/format.h>
#include <tesmo/ingest/ingest.h>
#include <tesmo/solr.h>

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
  auto json_file = report::json_file(opts.report_json);
  if (!json_file) return tl::unexpected(json_file.error());

  tesmo::ingest::MirrorOptions mirror;
  mirror.remove_superseded = !opts.keep_superseded;
  mirror.prune = opts.prune;
  mirror.prune_force = opts.prune_force;
  mirror.prune_dry_run = opts.prune_dry_run;

  progress::WalkControl walk(opts.progress, interrupts.stop_token());
  tesmo::ingest::IngestOptions options;
  options.walk_threads = opts.walk_threads;
  options.in_flight = opts.in_flight;
  options.commit =
      opts.commit_at_end ? tesmo::ingest::CommitMode::End : tesmo::ingest::CommitMode::Each;
  auto run = tesmo::ingest::ingest(*solr, *selected, opts.data_dir, opts.batch_size, site.solr.core,
                                std::nullopt, walk.control(), mirror, options);
  walk.stop();
  if (!run) {
    return tl::unexpected(AppError{run.error().message(), run.error().sources()}.context(
        "error ingesting data to solr"));
  }

  return report::publish(*run, *selected, *json_file, interrupts.signal());
}

}  // namespace tesmo_ingest::commands
