#pragma once
// The datasets of a run, a bounded number at once, sharing the run's threads.

#include <tl/expected.hpp>

#include "tesmo/engine/control.h"
#include "tesmo/engine/ingest_error.h"
#include "tesmo/engine/record_sink.h"
#include "tesmo/engine/report.h"
#include "tesmo/engine/run_request.h"
#include "tesmo/engine/selection.h"

namespace tesmo::engine {

/// Runs every dataset of `selection` into the sinks that `destination`
/// makes (run_dataset()), with the run's threads (RunThreads) shared among
/// them: RunThreads::datasets_at_once() datasets at a time, each started
/// when one before it is done, in the order of the selection, on a few
/// threads that run one dataset after another. The cost of a run so grows
/// with its files, not with its datasets. Logs the datasets that failed and
/// reports every dataset in the order of the selection, whatever the order
/// they ended in. A dataset's task that throws is a crashed task: its
/// dataset is reported as failed and the others carry on. A dataset whose
/// turn comes after a stop request is not started (its sink is never made)
/// and is reported interrupted, with nothing sent. When fewer threads can
/// be started than asked for, those started take every dataset (on none,
/// the calling thread runs them one by one). Every thread it starts is
/// joined before it returns.
IngestReport run_datasets(const Selection& selection, const RunRequest& request,
                          Destination& destination, const IngestControl& control);

/// select(), then run_datasets(); the error is the selection's.
tl::expected<IngestReport, IngestError> run_datasets(const layout::Config& config,
                                                     const RunRequest& request,
                                                     Destination& destination,
                                                     const IngestControl& control = {});

}  // namespace tesmo::engine
