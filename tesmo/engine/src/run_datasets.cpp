#include "tesmo/engine/run_datasets.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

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

IngestReport run_datasets(const Selection& selection, const RunRequest& request,
                          Destination& destination, const IngestControl& control) {
  const auto run_start = std::chrono::steady_clock::now();
  const std::unique_ptr<RunThreads> threads =
      selection.empty() ? nullptr : start_run_threads(request.walk_threads);
  if (control.progress != nullptr) {
    control.progress->datasets_total.store(selection.size(), std::memory_order_relaxed);
  }
  // One task per dataset, all at once. A task that throws is a crashed task:
  // its dataset is reported as failed and the others carry on.
  struct Outcome {
    std::optional<tl::expected<DatasetReport, IngestError>> result;
    std::string panic;  // what the escaping exception said
  };
  std::vector<Outcome> outcomes(selection.size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(selection.size());
    for (std::size_t i = 0; i < selection.size(); ++i) {
      Outcome& outcome = outcomes[i];
      try {
        tasks.emplace_back([&outcome, &selection, &request, &control, &threads, &destination, i] {
          try {
            DatasetRun run(i, *selection[i].dataset, selection[i].walked, request, control, *threads);
            outcome.result = run_dataset(run, destination);
          } catch (const std::exception& e) {
            outcome.panic = e.what();
          } catch (...) {
            outcome.panic = "unknown exception";
          }
          if (control.progress != nullptr) {
            control.progress->datasets_done.fetch_add(1, std::memory_order_relaxed);
          }
        });
      } catch (const std::exception& e) {
        outcome.panic = e.what();  // the thread could not be started
      }
    }
  }  // joins every task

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
