#include <fmt/format.h>
#include <tesmo/engine/ingest.h>
#include <tesmo/record/state_dir.h>
#include <solr/solr.h>

#include <dirent.h>
#include <sys/stat.h>

#include <base/log.h>
#include <base/path.h>
#include <base/os_error.h>
#include <base/unique_fd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/interrupt.h"
#include "log_targets.h"
#include "walk.h"

namespace tesmo_ingest::commands {

namespace {

// Every configured node of the site, in order, with its port: what names
// the records of --incremental, whichever node answers.
std::string solr_site(const config::SolrConfig& solr) {
  const uint16_t port = solr.port.value_or(tesmo::solr::kDefaultPort);
  std::string site = fmt::format("{}://{}:{}", solr.scheme, solr.host, port);
  for (const tesmo::solr::Node& node : solr.other_hosts) {
    site += fmt::format(",{}:{}", node.host, node.port.value_or(port));
  }
  return site;
}

// --state-dir, or the user's state directory; made when it is missing.
tl::expected<std::string, AppError> state_dir(const std::optional<std::string>& given) {
  std::string dir;
  if (given) {
    dir = *given;
  } else if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    dir = std::string(state) + "/tesmo-ingest";
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    dir = std::string(home) + "/.local/state/tesmo-ingest";
  } else {
    return tl::unexpected(AppError{
        "cannot tell where to keep the records of --incremental: neither HOME nor XDG_STATE_HOME "
        "is set; give --state-dir",
        {}});
  }
  // Each missing parent in turn, as `mkdir -p` does.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return tl::unexpected(
          AppError{fmt::format("cannot create the state directory {}", dir), {tesmo::os_error_message(errno)}});
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return tl::unexpected(AppError{fmt::format("the state directory {} is not a directory", dir), {}});
  }
  return dir;
}

// Lists, at -v, the records of datasets that the configuration no longer has.
void list_unconfigured_records(const std::string& dir, const tesmo::layout::Config& all) {
  if (!tesmo::log::enabled(tesmo::log::Level::Info)) return;
  std::set<std::string> configured;
  for (const tesmo::layout::Dataset& dataset : all.datasets) configured.insert(dataset.name);
  const tesmo::UniqueDir handle(::opendir(dir.c_str()));
  if (!handle) return;
  for (const dirent* entry = ::readdir(handle.get()); entry != nullptr; entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() < 8 || name.substr(name.size() - 7) != ".record") continue;
    const std::string path = tesmo::path::join(dir, name);
    auto header = tesmo::record::record_dataset(path);
    if (header && configured.contains(*header)) continue;
    TESMO_LOG(tesmo::log::Level::Info, kTarget,
              "{} is the record of dataset {}, which is not configured; it may be deleted", path,
              header ? *header : std::string("(unreadable)"));
  }
}

}  // namespace

tl::expected<int, AppError> ingest(const IngestOpts& opts, const config::SiteConfig& site,
                                   const tesmo::layout::Config& drs,
                                   const std::function<int64_t()>& wall_clock) {
  // First of all, so that every thread of the run starts with SIGINT and
  // SIGTERM blocked and only the watch receives them.
  const InterruptWatch interrupts(site.solr.stop_grace);
  // An interrupted run waits for no retry but a commit's, and for its
  // requests only until the grace is over.
  auto solr = connect(site.solr, interrupts.stop_token(), interrupts.grace_token());
  if (!solr) return tl::unexpected(AppError{solr.error().message(), {}});
  return walk_datasets(opts.walk, interrupts,
                       [&](const tesmo::engine::IngestControl& control)
                           -> tl::expected<tesmo::engine::IngestReport, AppError> {
    tesmo::engine::RunRequest run = opts.walk.run;
    run.cores.files = site.solr.core;
    if (run.incremental) {
      auto dir = state_dir(opts.state_dir);
      if (!dir) return tl::unexpected(dir.error());
      run.incremental->state_dir = *dir;
      run.incremental->solr_site = solr_site(site.solr);
      if (wall_clock) run.incremental->wall_clock = wall_clock;
      list_unconfigured_records(*dir, drs);
    }
    auto report = tesmo::engine::ingest(*solr, drs, run, control);
    if (!report) return tl::unexpected(engine_error(report.error(), "error ingesting data to solr", drs));
    return std::move(*report);
  });
}

}  // namespace tesmo_ingest::commands
