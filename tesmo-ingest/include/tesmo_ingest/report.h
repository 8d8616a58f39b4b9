#pragma once
// The report of a run that walked the datasets: text for people on standard
// output, and one JSON object for programs.

#include <tl/expected.hpp>

#include <optional>
#include <string>

#include <tesmo/engine/report.h>

#include "tesmo_ingest/atomic_file.h"
#include "tesmo_ingest/error.h"

namespace tesmo_ingest::report {

/// For each dataset ingested, in the report's order, five lines ("[name]",
/// "sent    {n}", "skipped {n}", "took    {duration}", an empty line; an
/// interrupted dataset has the line "interrupted" before the empty one),
/// then for each failed dataset "[name]", "failed, {n} documents accepted
/// before the failure" and an empty line, then "total time took
/// {duration}". Before "took" (or the failed block's empty line), the lines
/// of an incremental run, then for `ingest` one line for each count of what
/// the dataset's end removed and restored that is not zero ("pruned {n}
/// documents from collection {core}", ..., "would prune ... (dry run)"),
/// then "record not written: {reason}" when its record could not be
/// written. Before the total time, the same counts summed over the run, each
/// line after "total ".
std::string text(const tesmo::engine::IngestReport& report);

/// `{"datasets": [...], "failed": n, "duration_ns": n}` and a line feed, the
/// datasets in the order of the selection (`IngestReport::selection`):
/// `{"name", "status": "ok", "sent", "skipped", "skipped_by_reason": {...},
/// "duration_ns"}` (with "status": "interrupted" when it was) or `{"name", "status": "failed", "error", "causes"}`.
/// `skipped_by_reason` has every reason's key, and its values sum to
/// `skipped`. For `ingest`, every dataset and the run (after the keys
/// above) have `"removed": {"files": {"pruned"}, "latest": {"pruned",
/// "superseded"}}` and `"restored": {"latest"}`, and after a dry run of
/// pruning `"would_remove"` and `"would_restore"` of the same form.
std::string json(const tesmo::engine::IngestReport& report);

/// How the run ends once its report is out. Without a signal: the error
/// "{n} of {m} datasets failed" when any failed, else the status 0. After
/// the signal `signal` (SIGINT or SIGTERM) interrupted it: "Error: {n} of {m}
/// datasets failed" when any failed and then "interrupted" on standard
/// error, and the status 128 + `signal` (130, 143), which wins over 1.
tl::expected<int, AppError> conclude(const tesmo::engine::IngestReport& report, int signal);

/// The file of the JSON report when `path` asks for one, created before the
/// walk, so that a report that cannot be written ends the run before
/// anything is walked or sent.
tl::expected<std::optional<AtomicFile>, AppError> json_file(const std::optional<std::string>& path);

/// The end of a run that walked the datasets: text() on standard output,
/// json() committed to `json_file` when there is one, then conclude().
tl::expected<int, AppError> publish(const tesmo::engine::IngestReport& report,
                                    std::optional<AtomicFile>& json_file, int signal);

}  // namespace tesmo_ingest::report
