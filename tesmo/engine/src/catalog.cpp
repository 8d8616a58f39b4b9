#include "tesmo/engine/catalog.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "tesmo/engine/catalog_sink.h"
#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/run_datasets.h"
#include "tesmo/engine/selection.h"
#include "tesmo/engine/worker.h"

namespace tesmo::engine {

tl::expected<IngestReport, IngestError> catalog(const layout::Config& config, catalog::CatalogOutput& output,
                                                const RunRequest& request,
                                                const IngestControl& control) {
  const auto run_start = std::chrono::steady_clock::now();
  auto selection = select(config, request);
  if (!selection) return tl::unexpected(std::move(selection.error()));

  // Every part is made before any walk starts: a file that cannot be made
  // fails the run before anything is walked.
  std::vector<std::unique_ptr<catalog::CatalogPart>> parts;
  std::vector<catalog::CatalogPart*> borrowed;
  for (const SelectedDataset& selected : *selection) {
    auto part = output.part(*selected.dataset);
    if (!part) return tl::unexpected(IngestError::catalog_write(std::move(part.error())));
    borrowed.push_back(part->get());
    parts.push_back(std::move(*part));
  }
  CatalogDestination destination(borrowed);
  IngestReport report = run_datasets(*selection, request, destination, control);

  // An interrupted run, or one in which a dataset failed, leaves the
  // catalogue as it was: a catalogue that lacks a dataset must never replace
  // a whole one.
  if (control.stop.stop_requested() || !report.failures.empty()) return report;
  const std::vector<const catalog::CatalogPart*> published(borrowed.begin(), borrowed.end());
  // The walk is reported even when the catalogue cannot be written.
  if (auto done = output.publish(published); !done) {
    report.output_failure = IngestReport::OutputFailure{done.error().message(), done.error().sources()};
  }
  report.total_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - run_start);
  return report;
}

tl::expected<DatasetReport, IngestError> catalog_dataset(layout::Dataset dataset,
                                                         std::optional<std::string> start,
                                                         catalog::CatalogPart& part,
                                                         const RunRequest& request,
                                                         const IngestControl& control,
                                                         RunThreads* threads) {
  CatalogDestination destination({&part});
  return run_dataset(std::move(dataset), std::move(start), request, control, threads, destination);
}

}  // namespace tesmo::engine
