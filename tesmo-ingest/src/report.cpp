#include "tesmo_ingest/report.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <optional>

#include <base/duration.h>
#include <base/json_writer.h>
#include <base/std_output.h>

namespace tesmo_ingest::report {

namespace {

using tesmo::json::Writer;

int64_t nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

void ingested(Writer& out, const tesmo::engine::DatasetReport& dataset) {
  out.begin_object();
  out.key("name").string(dataset.dataset.name);
  out.key("status").string(dataset.interrupted ? "interrupted" : "ok");
  out.key("sent").number(dataset.sent);
  out.key("skipped").number(dataset.skipped);
  out.key("skipped_by_reason").begin_object();
  for (const tesmo::layout::SkipReason reason : tesmo::layout::kSkipReasons) {
    out.key(tesmo::layout::skip_reason_key(reason)).number(dataset.skipped_by_reason[reason]);
  }
  out.end_object();
  out.key("duration_ns").number(nanoseconds(dataset.time));
  if (const auto& incremental = dataset.incremental) {
    out.key("incremental").begin_object();
    out.key("unchanged_directories").number(incremental->unchanged_dirs);
    out.key("unchanged_files").number(incremental->unchanged_files);
    out.key("walked_in_full").boolean(!incremental->full_walk.empty());
    if (incremental->full_walk.empty()) {
      out.key("full_walk_reason").null();
    } else {
      out.key("full_walk_reason").string(incremental->full_walk);
    }
    out.end_object();
  }
  out.end_object();
}

void failed(Writer& out, const tesmo::engine::DatasetFailure& failure) {
  out.begin_object();
  out.key("name").string(failure.dataset);
  out.key("status").string("failed");
  out.key("error").string(failure.message);
  out.key("causes").begin_array();
  for (const std::string& cause : failure.causes) out.string(cause);
  out.end_array();
  out.key("sent").number(failure.accepted);
  out.end_object();
}

}  // namespace

std::string text(const tesmo::engine::IngestReport& report) {
  std::string out;
  for (const tesmo::engine::DatasetReport& dataset : report.datasets) {
    std::string incremental;
    if (const auto& record = dataset.incremental) {
      incremental = fmt::format("unchanged {} directories holding {} files\n", record->unchanged_dirs,
                                record->unchanged_files);
      if (!record->full_walk.empty()) incremental += "walked in full: " + record->full_walk + "\n";
    }
    fmt::format_to(std::back_inserter(out), "[{}]\nsent    {}\nskipped {}\n{}took    {}\n{}\n",
                   dataset.dataset.name, dataset.sent, dataset.skipped, incremental,
                   tesmo::format_duration(dataset.time), dataset.interrupted ? "interrupted\n" : "");
  }
  // A failed dataset: how much of it Solr took before the failure, which
  // stays in the index.
  for (const tesmo::engine::DatasetFailure& failure : report.failures) {
    fmt::format_to(std::back_inserter(out), "[{}]\nfailed, {} documents accepted before the failure\n\n",
                   failure.dataset, failure.accepted);
  }
  fmt::format_to(std::back_inserter(out), "total time took {}\n",
                 tesmo::format_duration(report.total_time));
  return out;
}

std::string json(const tesmo::engine::IngestReport& report) {
  Writer out;
  out.begin_object();
  // Dataset names are unique keys of the configuration.
  out.key("datasets").begin_array();
  for (const std::string& name : report.selection) {
    for (const tesmo::engine::DatasetReport& done : report.datasets) {
      if (done.dataset.name == name) ingested(out, done);
    }
    for (const tesmo::engine::DatasetFailure& failure : report.failures) {
      if (failure.dataset == name) failed(out, failure);
    }
  }
  out.end_array();
  out.key("failed").number(static_cast<uint64_t>(report.failures.size()));
  out.key("duration_ns").number(nanoseconds(report.total_time));
  if (report.output_failure) out.key("error").string(report.output_failure->message);
  out.end_object();
  return out.take() + "\n";
}

tl::expected<int, AppError> conclude(const tesmo::engine::IngestReport& report, int signal) {
  std::optional<AppError> failed;
  if (!report.failures.empty()) {
    failed = AppError{
        fmt::format("{} of {} datasets failed", report.failures.size(), report.selected()), {}};
  }
  if (signal == 0) {
    if (failed) return tl::unexpected(*failed);
    return 0;
  }
  std::string err = failed ? render_error(*failed) : "";
  err += "interrupted\n";
  tesmo::std_output::write(stderr, err);
  return 128 + signal;
}

tl::expected<std::optional<AtomicFile>, AppError> json_file(
    const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto created = AtomicFile::create(*path);
  if (!created) return tl::unexpected(created.error());
  return std::optional<AtomicFile>(std::move(*created));
}

tl::expected<int, AppError> publish(const tesmo::engine::IngestReport& report,
                                    std::optional<AtomicFile>& json_file, int signal) {
  const std::string out = text(report);
  // A report that cannot be written fails the run at its end (the program's
  // check of its streams), after the JSON report and the exit status are
  // decided as they would be.
  tesmo::std_output::write(stdout, out);
  if (json_file) {
    if (auto written = json_file->commit(json(report)); !written) {
      return tl::unexpected(written.error());
    }
  }
  if (report.output_failure && signal == 0) {
    return tl::unexpected(AppError{report.output_failure->message, report.output_failure->causes});
  }
  return conclude(report, signal);
}

}  // namespace tesmo_ingest::report
