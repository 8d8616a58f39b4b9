#pragma once
// Shell completion scripts, generated from the command definition.

#include <string>
#include <string_view>

#include "tesmo_ingest/cli.h"

namespace tesmo_ingest::completion {

/// Set to kListDatasets in the environment of `completion`, the program
/// prints the names of the configured datasets, one per line, instead of a
/// script: the scripts run it so to complete the value of `--dataset`.
inline constexpr const char* kListEnv = "TESMO_INGEST_COMPLETE";
inline constexpr std::string_view kListDatasets = "datasets";

/// The completion script of `shell` for the command tree `def`, registered
/// for the program named `def.name`. The scripts offer the subcommands,
/// every option, the choices of choice-valued arguments, and file or
/// directory names where an argument is a path, and the configured datasets
/// for `--dataset`.
std::string script(cli::Shell shell, const cli::CommandDef& def);

}  // namespace tesmo_ingest::completion
