#pragma once
// One dataset of a run, as its stages see it.

#include <cstddef>
#include <memory>
#include <string>

#include "tesmo/engine/control.h"
#include "tesmo/engine/progress_feed.h"
#include "tesmo/engine/run_request.h"
#include "tesmo/engine/run_threads.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/record/dataset_state.h"

namespace tesmo::engine {

/// Made by the dataset's task when its turn comes, carried by its walk loop
/// and its sink; lives on the task's thread until the dataset is done.
/// Borrows the request, the control and the run's threads, which outlive
/// it.
struct DatasetRun {
  DatasetRun(std::size_t position_in_selection, layout::Dataset its_dataset, std::string walked_from,
             const RunRequest& run_request, const IngestControl& run_control, RunThreads& run_threads)
      : position(position_in_selection),
        dataset(std::move(its_dataset)),
        walked(std::move(walked_from)),
        request(run_request),
        control(run_control),
        threads(run_threads),
        progress(run_control.progress) {}

  std::size_t position;     // in the selection, from 0
  layout::Dataset dataset;  // the task's own copy
  std::string walked;       // where the walk starts: the root, or the data directory
  const RunRequest& request;
  const IngestControl& control;
  RunThreads& threads;
  ProgressFeed progress;
  /// With `RunRequest::incremental`: the dataset's state record, taken up by
  /// the destination before the walk.
  std::unique_ptr<record::DatasetState> record;
};

}  // namespace tesmo::engine
