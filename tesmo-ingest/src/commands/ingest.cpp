#include <fmt/format.h>
#include <tesmo/drs/ingest.h>
#include <tesmo/solr.h>

#include <cstdio>
#include <iterator>
#include <optional>

#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/duration.h"
#include "tesmo_ingest/progress.h"
#include "tesmo_ingest/selection.h"

namespace tesmo_ingest::commands {

tl::expected<void, AppError> ingest(const IngestOpts& opts, const config::Config& site,
                                    const tesmo::drs::Config& drs) {
  auto selected = select_datasets(drs, opts.datasets);
  if (!selected) return tl::unexpected(selected.error());
  auto solr = connect(site.solr);
  if (!solr) return tl::unexpected(AppError{solr.error().message(), {}});

  tesmo::drs::IngestProgress counters;
  tesmo::drs::IngestControl control;
  control.progress = &counters;
  std::optional<progress::StatusLine> status;
  if (progress::enabled(opts.progress)) status.emplace(counters);
  auto report = tesmo::drs::ingest(*solr, *selected, opts.data_dir, opts.batch_size,
                                   site.solr.core, std::nullopt, control);
  status.reset();
  if (!report) {
    return tl::unexpected(
        AppError{report.error().message(), report.error().sources()}.context(
            "error ingesting data to solr"));
  }

  std::string out;
  for (const tesmo::drs::DatasetReport& dataset : report->datasets) {
    fmt::format_to(std::back_inserter(out), "[{}]\nsent    {}\nskipped {}\ntook    {}\n\n",
                   dataset.dataset.name, dataset.sent, dataset.skipped,
                   format_duration(dataset.time));
  }
  fmt::format_to(std::back_inserter(out), "total time took {}\n",
                 format_duration(report->total_time));
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  // The report shows what succeeded; a run in which any dataset failed
  // must not look like a success to the cron job that started it.
  if (!report->failures.empty()) {
    return tl::unexpected(AppError{
        fmt::format("{} of {} datasets failed", report->failures.size(), report->selected()), {}});
  }
  return {};
}

}  // namespace tesmo_ingest::commands
