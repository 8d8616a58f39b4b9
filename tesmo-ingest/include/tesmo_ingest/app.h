#pragma once
// The main task of tesmo-ingest, everything main() does apart from turning
// a crash into its exit status.

#include <string>
#include <vector>

#include "tesmo_ingest/cli.h"
#include "tesmo_ingest/config_dir.h"
#include "tesmo_ingest/error.h"

namespace tesmo_ingest {

/// Runs the subcommand of an already parsed command line: resolves the
/// configuration directory, loads both configuration files and dispatches.
/// `completion` loads neither: its script is made from the command line's
/// definition alone; asked by a completing shell for the configured
/// datasets (the environment variable completion::kListEnv), it reads only
/// the datasets' file and prints their names, printing nothing and
/// returning 1 when that fails. Returns the exit status of a run that ended
/// without an error.
tl::expected<int, AppError> run_command(const cli::Cli& cli, const cli::Environment& env);

/// The whole run for the arguments after the program name; returns the exit
/// status: 0 success, 1 an error of the run (printed on standard error),
/// 2 a usage error, 101 when the logging sink cannot be installed. A write
/// to standard output or standard error that failed makes a successful run
/// 1, once it is over, with a message; a reader of standard output that has
/// gone ends the process by SIGPIPE unless that signal is ignored.
/// `env` is what the process is given: its environment variables, the
/// password database and the wall clock.
int run(const std::vector<std::string>& args, const cli::Environment& env = cli::system_environment());

}  // namespace tesmo_ingest
