#include "tesmo_ingest/report.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iterator>
#include <optional>

#include <base/duration.h>

namespace tesmo_ingest::report {

namespace {

using Json = nlohmann::ordered_json;

int64_t nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

Json ingested(const tesmo::ingest::DatasetReport& dataset) {
  Json by_reason = Json::object();
  for (const tesmo::ingest::SkipReason reason : tesmo::ingest::kSkipReasons) {
    by_reason[std::string(tesmo::ingest::skip_reason_key(reason))] = dataset.skipped_by_reason[reason];
  }
  Json entry;
  entry["name"] = dataset.dataset.name;
  entry["status"] = dataset.interrupted ? "interrupted" : "ok";
  entry["sent"] = dataset.sent;
  entry["skipped"] = dataset.skipped;
  entry["skipped_by_reason"] = std::move(by_reason);
  entry["duration_ns"] = nanoseconds(dataset.time);
  return entry;
}

Json failed(const tesmo::ingest::DatasetFailure& failure) {
  Json entry;
  entry["name"] = failure.dataset;
  entry["status"] = "failed";
  entry["error"] = failure.message;
  entry["causes"] = failure.causes;
  entry["sent"] = failure.accepted;
  return entry;
}

}  // namespace

std::string text(const tesmo::ingest::IngestReport& report) {
  std::string out;
  for (const tesmo::ingest::DatasetReport& dataset : report.datasets) {
    fmt::format_to(std::back_inserter(out), "[{}]\nsent    {}\nskipped {}\ntook    {}\n{}\n",
                   dataset.dataset.name, dataset.sent, dataset.skipped,
                   tesmo::format_duration(dataset.time), dataset.interrupted ? "interrupted\n" : "");
  }
  // A failed dataset: how much of it Solr took before the failure, which
  // stays in the index.
  for (const tesmo::ingest::DatasetFailure& failure : report.failures) {
    fmt::format_to(std::back_inserter(out), "[{}]\nfailed, {} documents accepted before the failure\n\n",
                   failure.dataset, failure.accepted);
  }
  fmt::format_to(std::back_inserter(out), "total time took {}\n",
                 tesmo::format_duration(report.total_time));
  return out;
}

std::string json(const tesmo::ingest::IngestReport& report, const tesmo::ingest::Config& selected) {
  // Dataset names are unique keys of the configuration.
  Json datasets = Json::array();
  for (const tesmo::ingest::Dataset& dataset : selected.datasets) {
    for (const tesmo::ingest::DatasetReport& done : report.datasets) {
      if (done.dataset.name == dataset.name) datasets.push_back(ingested(done));
    }
    for (const tesmo::ingest::DatasetFailure& failure : report.failures) {
      if (failure.dataset == dataset.name) datasets.push_back(failed(failure));
    }
  }
  Json out;
  out["datasets"] = std::move(datasets);
  out["failed"] = report.failures.size();
  out["duration_ns"] = nanoseconds(report.total_time);
  if (report.output_failure) out["error"] = report.output_failure->message;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

tl::expected<int, AppError> conclude(const tesmo::ingest::IngestReport& report, int signal) {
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
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  return 128 + signal;
}

tl::expected<std::optional<AtomicFile>, AppError> json_file(
    const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto created = AtomicFile::create(*path);
  if (!created) return tl::unexpected(created.error());
  return std::optional<AtomicFile>(std::move(*created));
}

tl::expected<int, AppError> publish(const tesmo::ingest::IngestReport& report,
                                    const tesmo::ingest::Config& selected,
                                    std::optional<AtomicFile>& json_file, int signal) {
  const std::string out = text(report);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (json_file) {
    if (auto written = json_file->commit(json(report, selected)); !written) {
      return tl::unexpected(written.error());
    }
  }
  if (report.output_failure && signal == 0) {
    return tl::unexpected(AppError{report.output_failure->message, report.output_failure->causes});
  }
  return conclude(report, signal);
}

}  // namespace tesmo_ingest::report
