#pragma once
// The report of a run that walked the datasets: text for people on standard
// output, and one JSON object for programs.

#include <string>

#include <tesmo/drs/dataset.h>
#include <tesmo/drs/ingest.h>

namespace tesmo_ingest::report {

/// For each dataset ingested, in the report's order, five lines ("[name]",
/// "sent    {n}", "skipped {n}", "took    {duration}", an empty line), then
/// "total time took {duration}".
std::string text(const tesmo::drs::IngestReport& report);

/// `{"datasets": [...], "failed": n, "duration_ns": n}` and a line feed, the
/// datasets in the order of `selected` (those of it that the run covered):
/// `{"name", "status": "ok", "sent", "skipped", "skipped_by_reason": {...},
/// "duration_ns"}` or `{"name", "status": "failed", "error", "causes"}`.
/// `skipped_by_reason` has every reason's key, and its values sum to
/// `skipped`.
std::string json(const tesmo::drs::IngestReport& report, const tesmo::drs::Config& selected);

}  // namespace tesmo_ingest::report
