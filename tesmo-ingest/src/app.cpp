#include "tesmo_ingest/app.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <base/log.h>
#include <base/path.h>
#include <tesmo/layout/overlaps.h>
#include <base/std_output.h>

#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/completion.h"
#include "tesmo_ingest/config.h"
#include "log_targets.h"

namespace tesmo_ingest {

namespace {

void write_all(std::FILE* stream, std::string_view text) { tesmo::std_output::write(stream, text); }

// The names of the configured datasets, one per line, for a completion
// script that completes `--dataset`. What the shell shows is the list alone:
// nothing is logged, and a configuration that cannot be read gives no names
// and a failing status, which the scripts ignore.
tl::expected<int, AppError> list_datasets(const cli::Cli& cli, const cli::Environment& env) {
  tesmo::log::set_max_level(tesmo::log::Level::Off);
  auto dir = cli::resolve_config_dir(cli.config_dir, env);
  if (!dir) return 1;
  auto drs = config::drs_config(*dir);
  if (!drs) return 1;
  std::string names;
  for (const tesmo::layout::Dataset& dataset : drs->datasets) names += dataset.name + "\n";
  write_all(stdout, names);
  return 0;
}

}  // namespace

tl::expected<int, AppError> run_command(const cli::Cli& cli, const cli::Environment& env) {
  // A completion script needs no configuration: it is made from the
  // command line's definition alone.
  if (const auto* completion = std::get_if<cli::CompletionArgs>(&cli.command)) {
    if (env.var(completion::kListEnv) == completion::kListDatasets) return list_datasets(cli, env);
    write_all(stdout, completion::script(completion->shell, cli::definition()));
    return 0;
  }
  auto dir = cli::resolve_config_dir(cli.config_dir, env);
  if (!dir) return tl::unexpected(dir.error());
  auto site = config::config(*dir);
  if (!site) return tl::unexpected(site.error());
  auto drs = config::drs_config(*dir);
  if (!drs) return tl::unexpected(drs.error());
  const bool walks = std::holds_alternative<commands::IngestOpts>(cli.command) ||
                     std::holds_alternative<commands::CatalogOpts>(cli.command);
  if (walks && drs->datasets.empty()) {
    TESMO_LOG(tesmo::log::Level::Warn, kConfigTarget,
              "{} configures no dataset: there is nothing to walk",
              tesmo::path::join(*dir, "drs_config.toml"));
  }
  // One warning per pair of datasets whose roots are the same or nested.
  if (walks) {
    for (const tesmo::layout::DatasetOverlap& overlap : tesmo::layout::overlapping_datasets(*drs)) {
      tesmo::log::emit(tesmo::log::Level::Warn, kConfigTarget, overlap.message());
    }
  }

  if (const auto* ingest = std::get_if<commands::IngestOpts>(&cli.command)) {
    return commands::ingest(*ingest, *site, *drs);
  }
  if (const auto* catalog = std::get_if<commands::CatalogOpts>(&cli.command)) {
    return commands::catalog(*catalog, *drs);
  }
  if (const auto* del = std::get_if<cli::DeleteArgs>(&cli.command)) {
    auto done = commands::delete_by_query(*del, *site, *drs);
    if (!done) return tl::unexpected(done.error());
    return 0;
  }
  if (const auto* explain = std::get_if<cli::ExplainArgs>(&cli.command)) {
    return commands::explain(explain->paths, *drs);
  }
  return 0;
}

namespace {

int run_parsed(const std::vector<std::string>& args) {
  auto parsed = cli::parse(args);
  if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    return exit->status;
  }
  const auto& cli = std::get<cli::Cli>(parsed);

  if (!tesmo::log::install(tesmo::log::level_from_verbosity(cli.verbosity))) {
    write_all(stderr, "Unable to install global subscriber\n");
    return 101;
  }

  // Standard output of `explain` holds its JSON lines alone.
  std::FILE* log_stream = stdout;
  if (std::holds_alternative<cli::ExplainArgs>(cli.command)) log_stream = stderr;
  tesmo::log::set_stream(log_stream);
  // Escapes only where a terminal shows them: in a file, a pipe or what
  // cron mails they are noise. NO_COLOR (set and not empty) turns them off
  // on a terminal too; --color decides outright.
  const bool terminal = ::isatty(::fileno(log_stream)) == 1;
  tesmo::log::set_styled(cli.color == cli::ColorMode::Always ||
                         (cli.color == cli::ColorMode::Auto && terminal &&
                          tesmo::log::styling_from_environment()));

  auto result = run_command(cli, cli::system_environment());
  write_all(stdout, "");
  if (!result) {
    // A command that stopped at a failed write says no more than the check
    // of the streams below will.
    if (result.error().message != output_error(stdout).message) {
      write_all(stderr, render_error(result.error()));
    }
    return 1;
  }
  return *result;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  tesmo::std_output::hold_missing_streams();
  int status = run_parsed(args);
  // Whatever was lost on its way to standard output or standard error fails
  // the run at its end, once its work is done, as GNU tools fail. A reader
  // that went away ends the program by SIGPIPE, as it would have at the
  // write had that been made on a thread that takes the signal (the HTTP
  // engine's thread blocks it); only where SIGPIPE is ignored does the run
  // go on to say so.
  for (std::FILE* stream : {stdout, stderr}) {
    const int error = tesmo::std_output::first_error(stream);
    if (error == 0) continue;
    if (error == EPIPE) ::raise(SIGPIPE);
    write_all(stderr, render_error(output_error(stream)));
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace tesmo_ingest
