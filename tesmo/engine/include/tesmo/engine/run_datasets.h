#pragma once
// The datasets of a run, each on a thread of its own.

#include <tl/expected.hpp>

#include "tesmo/engine/control.h"
#include "tesmo/engine/ingest_error.h"
#include "tesmo/engine/record_sink.h"
#include "tesmo/engine/report.h"
#include "tesmo/engine/run_request.h"
#include "tesmo/engine/selection.h"

namespace tesmo::engine {

/// Runs every dataset of `selection` into the sinks that `destination`
/// makes (run_dataset()), all at once, one thread each, with the run's
/// threads (RunThreads) shared among them; logs the datasets that failed
/// and reports every dataset. A dataset's task that throws, or whose thread
/// cannot be started, is a crashed task: its dataset is reported as failed
/// and the others carry on. Every thread it starts is joined before it
/// returns.
IngestReport run_datasets(const Selection& selection, const RunRequest& request,
                          Destination& destination, const IngestControl& control);

/// select(), then run_datasets(); the error is the selection's.
tl::expected<IngestReport, IngestError> run_datasets(const layout::Config& config,
                                                     const RunRequest& request,
                                                     Destination& destination,
                                                     const IngestControl& control = {});

}  // namespace tesmo::engine
