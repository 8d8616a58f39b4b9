#include "tesmo/engine/run_datasets.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "log_target.h"
#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/run_threads.h"
#include "tesmo/engine/worker.h"

namespace tesmo::engine {

namespace {

// What became of one dataset: its worker's result, or what the exception
// that escaped its task said.
struct Outcome {
  std::optional<tl::expected<DatasetReport, IngestError>> result;
  std::string panic;
};

// The datasets of a run, taken in the order of the selection by a bounded
// number of runners, each running one dataset after another on its thread.
class DatasetQueue {
 public:
  DatasetQueue(const Selection& selection, const RunRequest& request, Destination& destination,
               const IngestControl& control, RunThreads& threads, std::vector<Outcome>& outcomes)
      : selection_(selection),
        request_(request),
        destination_(destination),
        control_(control),
        threads_(threads),
        outcomes_(outcomes) {}

  // Runs the next dataset not yet taken until none is left. Called by every
  // runner at once.
  void run() {
    for (std::size_t i = next_.fetch_add(1); i < selection_.size(); i = next_.fetch_add(1)) {
      run_one(i);
      if (control_.progress != nullptr) {
        control_.progress->datasets_done.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

 private:
  // A task that throws is a crashed task: its dataset is reported as failed
  // and the others carry on.
  void run_one(std::size_t i) {
    Outcome& outcome = outcomes_[i];
    const SelectedDataset& selected = selection_[i];
    // A dataset whose turn comes after a stop is not started: it is
    // interrupted before its first step, with nothing sent.
    if (control_.stop.stop_requested()) {
      DatasetReport report;
      report.dataset = *selected.dataset;
      report.interrupted = true;
      outcome.result = std::move(report);
      return;
    }
    try {
      DatasetRun run(i, *selected.dataset, selected.walked, request_, control_, threads_);
      outcome.result = run_dataset(run, destination_);
    } catch (const std::exception& e) {
      outcome.panic = e.what();
    } catch (...) {
      outcome.panic = "unknown exception";
    }
  }

  const Selection& selection_;
  const RunRequest& request_;
  Destination& destination_;
  const IngestControl& control_;
  RunThreads& threads_;
  std::atomic<std::size_t> next_{0};  // the position of the next dataset to take
  std::vector<Outcome>& outcomes_;    // by position; each written by the runner that took it
};

}  // namespace

IngestReport run_datasets(const Selection& selection, const RunRequest& request,
                          Destination& destination, const IngestControl& control) {
  const auto run_start = std::chrono::steady_clock::now();
  const std::unique_ptr<RunThreads> threads =
      selection.empty() ? nullptr : start_run_threads(request.walk_threads);
  if (control.progress != nullptr) {
    control.progress->datasets_total.store(selection.size(), std::memory_order_relaxed);
  }
  std::vector<Outcome> outcomes(selection.size());
  if (!selection.empty()) {
    DatasetQueue queue(selection, request, destination, control, *threads, outcomes);
    const std::size_t runners = std::min<std::size_t>(threads->datasets_at_once(), selection.size());
    std::vector<std::jthread> tasks;
    tasks.reserve(runners);
    for (std::size_t r = 0; r < runners; ++r) {
      try {
        tasks.emplace_back([&queue] { queue.run(); });
      } catch (const std::exception& e) {
        // Too many threads for this system: those started take every dataset.
        TESMO_LOG(log::Level::Warn, kLogTarget,
                  "cannot start {} threads for the datasets, running them on {}: {}", runners,
                  std::max<std::size_t>(r, 1), e.what());
        break;
      }
    }
    if (tasks.empty()) queue.run();  // then the datasets run one by one on this thread
  }  // joins every runner

  IngestReport report;
  for (const SelectedDataset& selected : selection) report.selection.push_back(selected.dataset->name);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    Outcome& outcome = outcomes[i];
    const std::string& name = selection[i].dataset->name;
    if (!outcome.result) {
      report.failures.push_back(
          {name, fmt::format("task {} panicked", i + 1), {std::move(outcome.panic)}, true});
    } else if (!outcome.result->has_value()) {
      const IngestError& error = outcome.result->error();
      report.failures.push_back(
          {name, error.message(), error.sources(), false, error.accepted(), error.mirrored()});
    } else {
      report.datasets.push_back(std::move(**outcome.result));
    }
  }

  // Crashed tasks first, then the datasets whose worker returned an error.
  for (const bool crashed : {true, false}) {
    for (const DatasetFailure& failure : report.failures) {
      if (failure.crashed != crashed) continue;
      std::vector<log::Field> fields;
      if (!failure.causes.empty()) {
        const std::string causes = fmt::format("{}", fmt::join(failure.causes, ": "));
        fields.push_back({"cause", log::debug_str(causes)});
      }
      fields.push_back({"dataset", log::debug_str(failure.dataset)});
      log::emit(log::Level::Error, kLogTarget,
                "error while processing a DRS dataset: " + failure.message, fields);
    }
  }

  report.total_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - run_start);
  return report;
}

tl::expected<IngestReport, IngestError> run_datasets(const layout::Config& config,
                                                     const RunRequest& request,
                                                     Destination& destination,
                                                     const IngestControl& control) {
  auto selection = select(config, request);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  return run_datasets(*selection, request, destination, control);
}

}  // namespace tesmo::engine
