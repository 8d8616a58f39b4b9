#pragma once
// The subcommands that drive the library.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include <tesmo/engine/run_request.h>
#include <tesmo/layout/dataset.h>
#include <solr/solr.h>

#include "tesmo_ingest/config.h"
#include "tesmo_ingest/error.h"

namespace tesmo_ingest::commands {

/// When the status line of a run is shown on standard error.
enum class ProgressMode { Auto, Always, Never };

/// The largest --walk-threads and --in-flight.
inline constexpr uint32_t kMaxWalkThreads = 256;
inline constexpr uint32_t kMaxInFlight = 64;

/// Documents per request when --batch-size is not given.
inline constexpr uint64_t kDefaultBatchSize = tesmo::engine::RunRequest::kDefaultBatchSize;

/// What every subcommand that walks the datasets takes from its command line.
struct WalkOpts {
  /// The run as the engine takes it: the datasets named by --dataset, the
  /// data directory as typed (possibly relative), the walk threads and, for
  /// `ingest`, what it sends. Its files core comes from the site's
  /// configuration.
  tesmo::engine::RunRequest run;
  ProgressMode progress = ProgressMode::Auto;
  std::optional<std::string> report_json;
};

struct IngestOpts {
  WalkOpts walk;
  /// --state-dir as typed; absent: the default of the user's state files.
  std::optional<std::string> state_dir;
};

struct CatalogOpts {
  WalkOpts walk;
  std::string output;  // PREFIX of PREFIX.csv.gz and PREFIX.json
};

/// The Solr client of the site: its scheme, host and port, its credentials
/// and the certificates it trusts; its requests are cut short by `stop` and
/// given up by `abandon` (solr::ClientOptions).
tl::expected<tesmo::solr::Solr, tesmo::solr::SolrError> connect(const config::SolrConfig& solr,
                                                                std::stop_token stop = {},
                                                                std::stop_token abandon = {});

/// Runs the ingest engine and prints the report to standard output. When any
/// dataset failed, the error "{n} of {m} datasets failed" follows the report.
/// SIGINT or SIGTERM interrupts the run (see report::conclude); returns the
/// exit status.
/// `wall_clock` is the time the records of --incremental keep as their
/// run's start.
tl::expected<int, AppError> ingest(const IngestOpts& opts, const config::SiteConfig& site,
                                   const tesmo::layout::Config& drs,
                                   const std::function<int64_t()>& wall_clock);

/// Walks as `ingest` does, writes the catalogue instead of sending documents
/// and prints the same report ("sent" counting the rows written), ending as
/// `ingest` does; an interrupted run leaves the catalogue as it was. Returns
/// the exit status.
tl::expected<int, AppError> catalog(const CatalogOpts& opts, const tesmo::layout::Config& drs);

struct DeleteOpts {
  std::string path;      // as typed
  bool yes = false;      // -y: no question
  bool prefix = false;   // --prefix: match the path as raw text
  bool dry_run = false;  // --dry-run: show what would go, delete nothing
};

/// Deletes from the configured core and from "latest" every document whose
/// "file" is the path or lies below it as a directory (the path made absolute
/// and normalised lexically), or with `prefix` every document whose "file"
/// begins with the path's text. Counts first and shows what would go (counts
/// per core, the datasets, a few paths, the siblings that are kept), then
/// asks unless `yes`; with `dry_run` it stops after showing.
tl::expected<void, AppError> delete_by_query(const DeleteOpts& opts, const config::SiteConfig& site,
                                             const tesmo::layout::Config& drs);

/// Prints one JSON line per path on standard output: the document that
/// `ingest` would send for the file, or the warning it would log, or that the
/// path lies in no dataset. "-" reads paths from standard input, one per
/// line. Contacts no Solr. Returns the exit status: 0 when every path gave a
/// document, else 1.
tl::expected<int, AppError> explain(const std::vector<std::string>& paths,
                                    const tesmo::layout::Config& drs);

struct DatasetsOpts {
  bool json = false;  // --json: one JSON object per dataset
};

/// Prints the names of the configured datasets, one per line, in the order
/// of the configuration (control characters escaped, so that every dataset
/// is one line); with `json`, one JSON object per line instead:
/// {"name", "root_dir" (absolute), "drs_format"}. Returns the exit status.
tl::expected<int, AppError> datasets(const DatasetsOpts& opts, const tesmo::layout::Config& drs);

/// Prints `question` and one space, reads one line; true only for "y" or "Y"
/// (surrounding white space ignored).
tl::expected<bool, AppError> prompt(std::string_view question);

}  // namespace tesmo_ingest::commands
