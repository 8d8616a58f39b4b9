/*
 * Turns the result of an ingest run into readable text, a JSON document and an exit status.
 * publish() drives the rest: it writes text() to standard output, commits json() to the file that
 * json_file() created, if there is one, and leaves the status to conclude(). Both formats take the
 * run's removal totals from run_totals(), and both show removal counts only when the report names
 * its cores.
 */
#include "tesmo_ingest/report.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>

#include <base/duration.h>
#include <base/json_writer.h>
#include <base/log.h>
#include <base/std_output.h>

namespace tesmo_ingest::report {

namespace {

using tesmo::json::Writer;

int64_t nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

// What a dataset's end (or, with `prefix` "total ", the run) removed from
// the cores and put back into latest: a line for each count that is not zero.
std::string mirror_lines(const tesmo::index::MirrorCounts& counts, const tesmo::index::Cores& cores,
                         std::string_view prefix) {
  std::string out;
  // Builds one line from its pieces. With prefix "total ", 3 pruned files and a core called "main"
  // it appends "total pruned 3 documents from collection main".
  const auto line = [&out, prefix](uint64_t n, std::string_view verb, std::string_view what,
                                   std::string_view core, std::string_view tail = "") {
    if (n == 0) return;
    fmt::format_to(std::back_inserter(out), "{}{} {} {} collection {}{}\n", prefix, verb, n, what, core, tail);
  };
  line(counts.pruned_files, "pruned", "documents from", cores.files);
  line(counts.pruned_latest, "pruned", "documents from", cores.latest);
  line(counts.superseded, "removed", "superseded documents from", cores.latest);
  line(counts.restored, "restored", "documents of older versions to", cores.latest);
  // These counts exist only after a dry run and stay apart from the real ones above, so planned
  // removals are never added to those carried out.
  if (const auto& would = counts.dry_run) {
    line(would->pruned_files, "would prune", "documents from", cores.files, " (dry run)");
    line(would->pruned_latest, "would prune", "documents from", cores.latest, " (dry run)");
    line(would->restored, "would restore", "documents of older versions to", cores.latest, " (dry run)");
  }
  return out;
}

// The same counts as JSON keys, every one of them: "removed" and "restored"
// by core, and after a dry run of pruning "would_remove" and "would_restore".
void mirror_keys(Writer& out, const tesmo::index::MirrorCounts& counts) {
  out.key("removed").begin_object();
  out.key("files").begin_object().key("pruned").number(counts.pruned_files).end_object();
  out.key("latest").begin_object();
  out.key("pruned").number(counts.pruned_latest);
  out.key("superseded").number(counts.superseded);
  out.end_object();
  out.end_object();
  out.key("restored").begin_object().key("latest").number(counts.restored).end_object();
  if (const auto& would = counts.dry_run) {
    out.key("would_remove").begin_object();
    out.key("files").begin_object().key("pruned").number(would->pruned_files).end_object();
    out.key("latest").begin_object().key("pruned").number(would->pruned_latest).end_object();
    out.end_object();
    out.key("would_restore").begin_object().key("latest").number(would->restored).end_object();
  }
}

// What the whole run removed and put back, over every dataset's end.
tesmo::index::MirrorCounts run_totals(const tesmo::engine::IngestReport& report) {
  tesmo::index::MirrorCounts total;
  // Datasets that ended and datasets that failed are kept in two lists. A failed one may have
  // removed documents before its failure, so leaving out the second list would make the total too
  // small.
  for (const tesmo::engine::DatasetReport& dataset : report.datasets) total += dataset.mirrored;
  for (const tesmo::engine::DatasetFailure& failure : report.failures) total += failure.mirrored;
  return total;
}

// Writes one dataset that did not fail. `indexed` tells whether the run had cores; without them
// the removal keys are left out altogether, rather than written as zeros that would suggest an
// index was touched.
void ingested(Writer& out, const tesmo::engine::DatasetReport& dataset, bool indexed) {
  out.begin_object();
  out.key("name").string(dataset.dataset.name);
  out.key("status").string(dataset.interrupted ? "interrupted" : "ok");
  out.key("sent").number(dataset.sent);
  out.key("skipped").number(dataset.skipped);
  out.key("skipped_by_reason").begin_object();
  // The loop runs over the list of reasons, not over those that occurred, so a reason with no
  // skipped file still gets its key with 0 and the set of keys does not depend on the data.
  for (const tesmo::layout::SkipReason reason : tesmo::layout::kSkipReasons) {
    out.key(tesmo::layout::skip_reason_key(reason)).number(dataset.skipped_by_reason[reason]);
  }
  out.end_object();
  out.key("duration_ns").number(nanoseconds(dataset.time));
  // Present only for a dataset walked with a record of an earlier state; a consumer has to expect
  // the whole object to be absent.
  if (const auto& incremental = dataset.incremental) {
    out.key("incremental").begin_object();
    out.key("unchanged_directories").number(incremental->unchanged_dirs);
    out.key("unchanged_files").number(incremental->unchanged_files);
    // An empty full_walk text means that the dataset was not walked in full. The boolean and the
    // reason come from the same field, so false goes with null and true with a text.
    out.key("walked_in_full").boolean(!incremental->full_walk.empty());
    if (incremental->full_walk.empty()) {
      out.key("full_walk_reason").null();
    } else {
      out.key("full_walk_reason").string(incremental->full_walk);
    }
    if (dataset.record_error.empty()) {
      out.key("record_error").null();
    } else {
      out.key("record_error").string(dataset.record_error);
    }
    out.end_object();
  }
  if (indexed) mirror_keys(out, dataset.mirrored);
  out.end_object();
}

// Uses the same "name", "status" and "sent" keys as ingested(), so a consumer can read both kinds
// of entry alike and branch on "status". Here "sent" is the number of documents accepted before
// the failure.
void failed(Writer& out, const tesmo::engine::DatasetFailure& failure, bool indexed) {
  out.begin_object();
  out.key("name").string(failure.dataset);
  out.key("status").string("failed");
  out.key("error").string(failure.message);
  out.key("causes").begin_array();
  for (const std::string& cause : failure.causes) out.string(cause);
  out.end_array();
  out.key("sent").number(failure.accepted);
  if (indexed) mirror_keys(out, failure.mirrored);
  out.end_object();
}

}  // namespace

std::string text(const tesmo::engine::IngestReport& report) {
  // What the datasets' ends did to the index, for `ingest` only.
  const auto mirrored = [&report](const tesmo::index::MirrorCounts& counts, std::string_view prefix) {
    return report.cores ? mirror_lines(counts, *report.cores, prefix) : std::string();
  };
  std::string out;
  for (const tesmo::engine::DatasetReport& dataset : report.datasets) {
    // Collects the optional lines between "skipped" and "took". Each piece ends with its own
    // newline, so an empty string leaves no gap in the block.
    std::string lines;
    if (const auto& record = dataset.incremental) {
      lines = fmt::format("unchanged {} directories holding {} files\n", record->unchanged_dirs,
                          record->unchanged_files);
      if (!record->full_walk.empty()) lines += "walked in full: " + record->full_walk + "\n";
    }
    lines += mirrored(dataset.mirrored, "");
    if (!dataset.record_error.empty()) {
      lines += "record not written: " + tesmo::log::shown(dataset.record_error) + "\n";
    }
    // The last placeholder is either empty or "interrupted" with its newline; the newline after it
    // makes the blank line that separates the blocks.
    fmt::format_to(std::back_inserter(out), "[{}]\nsent    {}\nskipped {}\n{}took    {}\n{}\n",
                   dataset.dataset.name, dataset.sent, dataset.skipped, lines,
                   tesmo::format_duration(dataset.time), dataset.interrupted ? "interrupted\n" : "");
  }
  // A failed dataset: how much of it Solr took before the failure, which
  // stays in the index, and what its end removed before it.
  for (const tesmo::engine::DatasetFailure& failure : report.failures) {
    fmt::format_to(std::back_inserter(out), "[{}]\nfailed, {} documents accepted before the failure\n{}\n",
                   failure.dataset, failure.accepted, mirrored(failure.mirrored, ""));
  }
  // Adds nothing when all counts are zero, since mirror_lines() drops such lines.
  out += mirrored(run_totals(report), "total ");
  fmt::format_to(std::back_inserter(out), "total time took {}\n",
                 tesmo::format_duration(report.total_time));
  return out;
}

std::string json(const tesmo::engine::IngestReport& report) {
  const bool indexed = report.cores.has_value();
  Writer out;
  out.begin_object();
  // Dataset names are unique keys of the configuration.
  out.key("datasets").begin_array();
  // Entries follow the order of the selection, not that of the two result lists. If a, b and c
  // were selected and b failed, the array reads a, b, c with b marked "failed". A selected name
  // found in neither list gets no entry, so the array can be shorter than the selection.
  for (const std::string& name : report.selection) {
    for (const tesmo::engine::DatasetReport& done : report.datasets) {
      if (done.dataset.name == name) ingested(out, done, indexed);
    }
    for (const tesmo::engine::DatasetFailure& failure : report.failures) {
      if (failure.dataset == name) failed(out, failure, indexed);
    }
  }
  out.end_array();
  out.key("failed").number(static_cast<uint64_t>(report.failures.size()));
  out.key("duration_ns").number(nanoseconds(report.total_time));
  // The key appears only if the output failed, so its absence is the sign of success, not a null.
  if (report.output_failure) out.key("error").string(report.output_failure->message);
  if (indexed) mirror_keys(out, run_totals(report));
  out.end_object();
  return out.take() + "\n";
}

// Decides how the run ends, given the signal that interrupted it or 0. Without a signal, failed
// datasets become an error for the caller; with one, the result is a plain status.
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
  // The returned status cannot carry a message, so failed datasets are reported here before the
  // signal decides the result.
  std::string err = failed ? render_error(*failed) : "";
  err += "interrupted\n";
  tesmo::std_output::write(stderr, err);
  // The shell's convention for a death by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
  return 128 + signal;
}

// No path is a success holding an empty optional, which publish() takes as "no JSON wanted"; only
// a file that cannot be created is an error.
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
  // An output failure comes before failed datasets, whose count would hide the cause, but not
  // before a signal: an interrupted run still goes to conclude() for its 128 + signal status.
  if (report.output_failure && signal == 0) {
    return tl::unexpected(AppError{report.output_failure->message, report.output_failure->causes});
  }
  return conclude(report, signal);
}

}  // namespace tesmo_ingest::report
