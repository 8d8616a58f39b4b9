#pragma once
// `catalog`: the walk of `ingest` into a catalogue instead of Solr.

#include <tl/expected.hpp>

#include <optional>
#include <string>

#include "tesmo/catalog/catalog.h"
#include "tesmo/engine/control.h"
#include "tesmo/engine/ingest_error.h"
#include "tesmo/engine/report.h"
#include "tesmo/engine/run_request.h"
#include "tesmo/engine/run_threads.h"
#include "tesmo/layout/dataset.h"

namespace tesmo::engine {

/// Walks every dataset of `config`, or the first one enclosing
/// `request.data_dir`, exactly as `ingest` does (the same records, skips and
/// log lines) and writes the rows of the files that `ingest` would send to
/// `output`, each dataset into a part of its own; then publishes the parts
/// of the datasets that did not fail, in configuration order. A failing
/// dataset is logged and listed in `IngestReport::failures`, and its rows
/// are left out; a run stopped through `control.stop` publishes nothing. The
/// error is returned when the data directory is unusable or when the
/// catalogue cannot be written or published. Starts and joins the same
/// threads as `ingest`; the rows are compressed on the pool of `output`.
tl::expected<IngestReport, IngestError> catalog(const layout::Config& config, catalog::CatalogOutput& output,
                                                const RunRequest& request,
                                                const IngestControl& control = {});

/// The worker of `catalog`: walks as ingest_dataset() does and adds a row to
/// `part` for every file that it would send, then finishes the part.
tl::expected<DatasetReport, IngestError> catalog_dataset(layout::Dataset dataset,
                                                         std::optional<std::string> start,
                                                         catalog::CatalogPart& part,
                                                         const RunRequest& request,
                                                         const IngestControl& control = {},
                                                         RunThreads* threads = nullptr);

}  // namespace tesmo::engine
