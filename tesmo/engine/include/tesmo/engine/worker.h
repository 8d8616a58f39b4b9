#pragma once
// One dataset's worker: its walk feed into its sink, and the end of the
// dataset.

#include <tl/expected.hpp>

#include <optional>
#include <string>

#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/ingest_error.h"
#include "tesmo/engine/record_sink.h"
#include "tesmo/engine/report.h"

namespace tesmo::engine {

/// Runs the dataset of `run` on the calling thread, inside the span that
/// `destination` names: makes its sink, walks from `run.walked` (starting
/// and joining the walking thread), checks every file, decides its latest
/// status and hands its record to the sink in walk order; skips and their
/// warnings, a link loop or an unreadable entry below the start are
/// counted, while a start that cannot be read or a walk that breaks off
/// fails the dataset. After a complete walk the sink finishes the dataset
/// (WalkOutcome); after a stop or a failure it settles what is under way.
/// With the dataset's record, the walk leaves the directories it shows
/// unchanged unread and tells the record what it meets. A failed dataset's
/// error says how much of it the sink took (IngestError::accepted()).
tl::expected<DatasetReport, IngestError> run_dataset(DatasetRun& run, Destination& destination);

/// run_dataset() for `dataset` alone, walked from `start` (its root when
/// absent), on `threads` or, when none are given, on threads of its own.
tl::expected<DatasetReport, IngestError> run_dataset(layout::Dataset dataset, std::optional<std::string> start,
                                                     const RunRequest& request, const IngestControl& control,
                                                     RunThreads* threads, Destination& destination);

}  // namespace tesmo::engine
