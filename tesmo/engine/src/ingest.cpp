/*
 * Runs datasets into Solr, either all that a request selects or a single one given by the caller.
 * Both functions build the destination on their own stack and return only after the work on it has
 * ended.
 */
#include "tesmo/engine/ingest.h"

#include <memory>
#include <utility>

#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/run_datasets.h"
#include "tesmo/engine/solr_sink.h"
#include "tesmo/engine/worker.h"

namespace tesmo::engine {

tl::expected<IngestReport, IngestError> ingest(const solr::Solr& solr, const layout::Config& config,
                                               const RunRequest& request,
                                               const IngestControl& control) {
  SolrDestination destination(solr);
  auto report = run_datasets(config, request, destination, control);
  // An error from the selection carries no report, so there are no cores to fill in.
  if (report) report->cores = request.cores;
  return report;
}

tl::expected<DatasetReport, IngestError> ingest_dataset(solr::Solr solr, layout::Dataset dataset,
                                                        std::optional<std::string> start,
                                                        const RunRequest& request,
                                                        const IngestControl& control,
                                                        RunThreads* threads) {
  // The destination borrows this by-value parameter, which lives until the function returns.
  SolrDestination destination(solr);
  return run_dataset(std::move(dataset), std::move(start), request, control, threads, destination);
}

}  // namespace tesmo::engine
