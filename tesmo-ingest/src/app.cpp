#include "tesmo_ingest/app.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <base/log.h>
#include <base/path.h>
#include <tesmo/layout/overlaps.h>
#include <base/std_output.h>
#include <base/text.h>

#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/completion.h"
#include "tesmo_ingest/config.h"
#include "tesmo_ingest/install_dirs.h"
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

// The sample configuration that came with this program: beside the
// installed binary ({prefix}/bin/tesmo-ingest), else where this build
// installs it; empty when neither exists.
std::string installed_examples() {
  std::error_code failed;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", failed);
  std::vector<std::filesystem::path> candidates;
  if (!failed && exe.parent_path().filename() == std::filesystem::path(kInstallBinDir).filename()) {
    candidates.push_back(exe.parent_path().parent_path() / kInstallDocDir / "examples");
  }
  candidates.push_back(std::filesystem::path(kInstallFullDocDir) / "examples");
  for (const std::filesystem::path& dir : candidates) {
    if (std::filesystem::is_regular_file(dir / "orbalis.conf", failed)) return dir.string();
  }
  return std::string();
}

// What to do when `file` of the configuration directory `dir` does not
// exist: where it was looked for and why there, where the samples are, and
// what the file holds.
std::vector<std::string> missing_file_advice(const cli::Cli& cli, const std::string& dir,
                                             std::string_view file) {
  std::error_code failed;
  if (std::filesystem::exists(std::filesystem::path(dir) / file, failed) || failed) return {};
  std::vector<std::string> advice;
  const std::string shown_dir = tesmo::log::shown(text::lossy_utf8(dir));
  if (!cli.config_dir) {
    advice.push_back(fmt::format(
        "looked for in {}, the default configuration directory; --config-dir or "
        "ORBALIS_CONFIG_DIR name another",
        shown_dir));
  } else {
    advice.push_back(fmt::format("looked for in {}, the directory that {} names", shown_dir,
                                 cli.config_dir_from_env ? "ORBALIS_CONFIG_DIR" : "--config-dir"));
  }
  if (const std::string examples = installed_examples(); !examples.empty()) {
    advice.push_back(fmt::format("samples of both files are installed in {0}: mkdir -p {1} && cp "
                                 "{0}/orbalis.conf {0}/drs_config.toml {1}/",
                                 examples, shown_dir));
  } else {
    advice.push_back(fmt::format(
        "samples of both files are installed with tesmo-ingest in {}/examples below its prefix "
        "(/usr for the Debian package)",
        kInstallDocDir));
  }
  if (file == "orbalis.conf") {
    advice.push_back(
        "orbalis.conf holds the section [orbalis] with the keys solr.host and solr.core, and "
        "solr.port when it is not 8983:\n"
        "  [orbalis]\n"
        "  solr.host = solr.example.org\n"
        "  solr.core = files\n"
        "  solr.port = 8983");
  } else {
    advice.push_back(
        "drs_config.toml holds one table per dataset, with its root_dir and drs_format:\n"
        "  [cmip6]\n"
        "  root_dir = \"/data/cmip6\"\n"
        "  drs_format = \"cmip6\"");
  }
  return advice;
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
  if (!site) {
    AppError failed = site.error();
    if (failed.advice.empty()) failed.advice = missing_file_advice(cli, *dir, "orbalis.conf");
    return tl::unexpected(std::move(failed));
  }
  auto drs = config::drs_config(*dir);
  if (!drs) {
    AppError failed = drs.error();
    if (failed.advice.empty()) failed.advice = missing_file_advice(cli, *dir, "drs_config.toml");
    return tl::unexpected(std::move(failed));
  }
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
    return commands::ingest(*ingest, *site, *drs, env.wall_clock);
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
  if (const auto* datasets = std::get_if<cli::DatasetsArgs>(&cli.command)) {
    return commands::datasets(*datasets, *drs);
  }
  return 0;
}

namespace {

int run_parsed(const std::vector<std::string>& args, const cli::Environment& env) {
  auto parsed = cli::parse(args);
  if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    return exit->status;
  }
  const auto& cli = std::get<cli::Cli>(parsed);

  const tesmo::log::Level level = cli.quiet ? tesmo::log::Level::Error
                                             : tesmo::log::level_from_verbosity(cli.verbosity);
  if (!tesmo::log::install(level)) {
    write_all(stderr, "Unable to install global subscriber\n");
    return 101;
  }
  tesmo::log::set_format(cli.log_format == cli::LogFormat::Json ? tesmo::log::Format::Json
                                                                 : tesmo::log::Format::Text);

  // Standard output of `explain` and `datasets` holds their results alone.
  std::FILE* log_stream = stdout;
  if (std::holds_alternative<cli::ExplainArgs>(cli.command) ||
      std::holds_alternative<cli::DatasetsArgs>(cli.command)) {
    log_stream = stderr;
  }
  tesmo::log::set_stream(log_stream);
  // Escapes only where a terminal shows them: in a file, a pipe or what
  // cron mails they are noise. NO_COLOR (set and not empty) turns them off
  // on a terminal too; --color decides outright.
  const bool terminal = ::isatty(::fileno(log_stream)) == 1;
  tesmo::log::set_styled(cli.color == cli::ColorMode::Always ||
                         (cli.color == cli::ColorMode::Auto && terminal &&
                          tesmo::log::styling_from_environment()));

  auto result = run_command(cli, env);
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

int run(const std::vector<std::string>& args, const cli::Environment& env) {
  tesmo::std_output::hold_missing_streams();
  int status = run_parsed(args, env);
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
